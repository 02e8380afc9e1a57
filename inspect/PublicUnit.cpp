#include "inspect/PublicUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "inspect/Disasm.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

constexpr std::uint16_t kMachineIa64 = 0x0200;
constexpr std::uint16_t kMachineAmd64 = 0x8664;

constexpr std::uint64_t kMaxInstructionLength = 15;  // the architecture's limit

// Two upper-case digits a byte, written at `out`.
void WriteHex(const std::uint8_t* bytes, std::size_t count, char16_t* out) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
}

// ";" and the bytes in hexadecimal, as a listing line ends.
void AppendHex(ByteView bytes, std::u16string& line) {
  const std::size_t at = line.size();
  line.resize(at + 1 + 2 * bytes.size());
  line[at] = u';';
  WriteHex(bytes.data(), bytes.size(), line.data() + at + 1);
}

std::string_view InstructionText(const DISASM& record) {
  return {record.CompleteInstr, strnlen(record.CompleteInstr, INSTRUCT_LENGTH)};
}

class ReadOnlyFile {
 public:
  // Without blocking: a FIFO or a device named like a library answers at
  // once, and only a regular file is read.
  explicit ReadOnlyFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  std::int64_t size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }
  // Exactly `len` bytes at `offset`, or false.
  bool readAt(std::int64_t offset, void* buffer, std::size_t len) const {
    if (offset < 0) return false;
    return ::pread(fd_, buffer, len, offset) == static_cast<ssize_t>(len);
  }

 private:
  int fd_;
};

}  // namespace

bool IsPE64File(const std::u16string& FileName) {
  try {
    // Opened read-only: other programs may go on reading and writing it.
    ReadOnlyFile file{PathOf(FileName)};
    if (!file.isOpen()) return false;

    std::uint8_t raw[4];
    if (!file.readAt(0x3C, raw, sizeof raw)) return false;
    const auto lfanew = static_cast<std::int32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 |
                                                  static_cast<std::uint32_t>(raw[3]) << 24);
    // A negative offset points before the file: no COFF header to read.
    if (lfanew < 0) return false;
    if (std::int64_t{lfanew} + 24 > file.size()) return false;

    std::uint8_t coff[20];
    if (!file.readAt(std::int64_t{lfanew} + 4, coff, sizeof coff)) return false;
    const std::uint16_t machine = static_cast<std::uint16_t>(coff[0] | coff[1] << 8);
    return machine == kMachineIa64 || machine == kMachineAmd64;
  } catch (const std::exception&) {
    return false;
  }
}

std::u16string BytesToHex(const std::uint8_t* Bytes, int Count) {
  if (Count <= 0) return {};
  std::u16string text(static_cast<std::size_t>(Count) * 2, u'0');
  WriteHex(Bytes, static_cast<std::size_t>(Count), text.data());
  return text;
}

void DisasmFunction(std::uint32_t Address, TStrings& Lines, bool WithOpcode) {
  DisasmFunction(Address, Lines, WithOpcode, kMaxListingLines);
}

void DisasmFunction(std::uint32_t Address, TStrings& Lines, bool WithOpcode, std::size_t MaxLines) {
  // The lines that explain an early end start with ";", so the code view
  // shows them as comments.
  if (Address == 0) {
    Lines.push_back(u"; 无法解析此导出函数的地址, 没有可反汇编的代码.");
    return;
  }
  const ByteView section = CurrentProcess().SectionSpanAt(Address);
  if (section.empty()) {
    Lines.push_back(u"; 此地址不在已加载的模块中.");
    return;
  }

  DISASM record{};
  record.EIP = Address;
  record.Archi = 32;
  // Where the walk stands, as an offset into the section: an image at the
  // top of the address space ends where the address would wrap.
  std::uint64_t offset = 0;
  for (std::size_t count = 0;; ++count) {
    if (InstructionText(record).find("ret") != std::string_view::npos) return;
    if (count == MaxLines) {
      Lines.push_back(u"; 已列出 " + Utf8ToUtf16(std::to_string(count)) +
                      u" 行仍未遇到返回指令, 列表在此截断.");
      return;
    }
    // The decoder may not read past the section: an instruction cut by its
    // end is where the walk stops.
    record.EIP = static_cast<std::uint32_t>(Address + offset);
    record.SecurityBlock = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(section.size() - offset, kMaxInstructionLength));
    const int length = record.SecurityBlock == 0 ? OUT_OF_BLOCK : Disasm(&record);
    if (length == OUT_OF_BLOCK) {
      Lines.push_back(u"; 已到达所在节的末尾, 未遇到返回指令.");
      return;
    }
    const std::string_view instruction = InstructionText(record);
    const ByteView bytes = section.tail(offset).prefix(length < 0 ? 1 : length);
    std::u16string line;
    line.reserve(instruction.size() + 1 + 2 * bytes.size());  // one allocation a line
    AppendAnsiToUnicode(instruction, line);
    if (length < 0) {
      // Undecodable bytes end the listing: the line names the first of them.
      AppendHex(bytes, line);
      Lines.push_back(std::move(line));
      return;
    }
    if (WithOpcode) AppendHex(bytes, line);
    Lines.push_back(std::move(line));
    offset += static_cast<std::uint64_t>(length);
  }
}

}  // namespace vv
