#include "mainwindow/Main.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/Lister.h"
#include "inspect/PublicUnit.h"
#include "mainwindow/ListingTargets.h"
#include "platform/classes/FormStream.h"
#include "platform/loader/Process.h"
#include "platform/views/TreeFilterModel.h"
#include "platform/winapi/Application.h"
#include "platform/winapi/QtText.h"

namespace vv {

TMainForm* MainForm = nullptr;

namespace {

const QString kFormFile = QStringLiteral(":/forms/Main.dfm");

QAction* AddItem(QMenu* menu, const char* name, const char16_t* caption) {
  QAction* action = menu->addAction(QString::fromUtf16(caption));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// Puts a window restored from the settings where PlaceWindow says: no larger
// than its screen, with its title bar on one. False when it is on no screen
// (it is to be centred).
bool FitOnScreens(QWidget& window, const QRect& stored) {
  QList<QRect> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) screens << primary->availableGeometry();
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) screens << screen->availableGeometry();
  const QRect outer = window.frameGeometry(), inner = window.geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
  const int title = std::max(frame.top(), window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const TWindowPlace place = PlaceWindow(stored, frame, title, screens);
  if (place.size != window.size()) window.resize(place.size);
  if (place.topLeft && *place.topLeft != window.pos()) window.move(*place.topLeft);
  return place.topLeft.has_value();
}

// Fits a restored window once more when it is first shown on the screen: a
// window manager puts its frame around it only then, and the frame counts
// in how much room it takes.
class FitWhenExposed : public QObject {
 public:
  explicit FitWhenExposed(QWidget& window) : QObject(&window), window_(window) {
    window.windowHandle()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_.windowHandle()->isExposed() && !done_) {
      done_ = true;
      if (!window_.isMaximized()) FitOnScreens(window_, QRect(window_.pos(), window_.size()));
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& window_;
  bool done_ = false;
};

// A file name as the file system spells it.
QByteArray FileBytes(const std::u16string& FileName) {
  const std::string bytes = UnicodeToFileName(FileName);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TMainForm::TMainForm(QWidget* parent, const TEdition& Edition)
    : QWidget(parent),
      FEdition(Edition),
      FProcess(Edition.Format),
      FSettings(Edition.Archi == 64 ? QStringLiteral("vevarezuroz64")
                                    : QStringLiteral("vevarezuroz")) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ve-VARezuroz"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON.png")));
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setAutoFillBackground(true);  // the button face colour of the palette
  resize(691, 478);

  Icon_16.Add(QStringLiteral(":/images/library16.svg"));
  Icon_16.Add(QStringLiteral(":/images/code16.svg"));
  Icon_32.Add(QStringLiteral(":/images/intray32.svg"));
  Icon_32.Add(QStringLiteral(":/images/floppy32.svg"));
  Icon_32.Add(QStringLiteral(":/images/about32.svg"));

  CreateLayout();
  CreateShortcuts();
  setAcceptDrops(true);
  RestoreSettings();

  // The non-visual components get their stored values from the form file.
  Components = new TComponent(nullptr);
  Components->setParent(this);
  Components->SetName(QStringLiteral("MainForm"));
  kvMessageBox = new TkvMessageBox(Components);
  kvMessageBox->SetName(QStringLiteral("kvMessageBox"));
  kvAboutDialog = new TkvAboutDialog(Components);
  kvAboutDialog->SetName(QStringLiteral("kvAboutDialog"));
  QFile form(kFormFile);
  if (!form.open(QIODevice::ReadOnly)) throw EReadError("the window's form file is missing");
  ReadComponentText(*Components, QString::fromUtf8(form.readAll()));
}

TMainForm::~TMainForm() {
  // The tree frees its nodes while the window's handlers are still there.
  delete ModuleTree;
  ModuleTree = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Toolbar = new TToolBar(this, &Icon_32);
  Toolbar->setObjectName(QStringLiteral("Toolbar"));
  Toolbar->setFixedHeight(42);
  Btn_OpenDLL = Toolbar->AddButton(QStringLiteral("Btn_OpenDLL"), 5, 0,
                                   QString::fromUtf16(u"打开需要查看的DLL."));
  Btn_Save =
      Toolbar->AddButton(QStringLiteral("Btn_Save"), 51, 1, QString::fromUtf16(u"保存查看的信息."));
  Btn_About = Toolbar->AddButton(QStringLiteral("Btn_About"), 97, 2, QString::fromUtf16(u"关于."));
  Ck_Opcode = Toolbar->AddCheckBox(QStringLiteral("Ck_Opcode"), QRect(143, 15, 79, 15),
                                   QString::fromUtf16(u"追加机器码"));
  Ck_Opcode->setChecked(true);
  Ck_Demangle = Toolbar->AddCheckBox(QStringLiteral("Ck_Demangle"), QRect(230, 15, 100, 15),
                                     QString::fromUtf16(u"还原C++名称"));
  Ck_Annotate = Toolbar->AddCheckBox(QStringLiteral("Ck_Annotate"), QRect(338, 15, 90, 15),
                                     QString::fromUtf16(u"标注目标"));
  layout->addWidget(Toolbar);

  TreePane = new QWidget(nullptr);
  TreePane->setObjectName(QStringLiteral("TreePane"));
  auto* treeLayout = new QVBoxLayout(TreePane);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->setSpacing(0);
  Ed_Filter = new TFilterEdit(TreePane);
  Ed_Filter->setObjectName(QStringLiteral("Ed_Filter"));
  Ed_Filter->setPlaceholderText(QString::fromUtf16(u"搜索导出函数 (Ctrl+F)"));
  treeLayout->addWidget(Ed_Filter);
  ModuleTree = new TVirtualStringTree(TreePane);
  ModuleTree->setObjectName(QStringLiteral("ModuleTree"));
  ModuleTree->Model().Images = &Icon_16;
  treeLayout->addWidget(ModuleTree, 1);
  AsmCodes = new TSynEdit(nullptr);
  AsmCodes->setObjectName(QStringLiteral("AsmCodes"));
  RzSplitter1 = new TSplitter(this, TreePane, AsmCodes, 245, 7);
  RzSplitter1->setObjectName(QStringLiteral("RzSplitter1"));
  layout->addWidget(RzSplitter1, 1);

  PathBar = new TPathBar(this);
  PathBar->setObjectName(QStringLiteral("PathBar"));
  PathBar->setFixedHeight(24);
  PathBar->SetItems(
      {QString::fromUtf16(u"函数个数:"), QString(), QString::fromUtf16(u"文件: "), QString()});
  layout->addWidget(PathBar);

  PM_AsmCodes = new QMenu(this);
  PM_AsmCodes->setObjectName(QStringLiteral("PM_AsmCodes"));
  Copy1 = AddItem(PM_AsmCodes, "Copy1", u"复制");
  SelectALL1 = AddItem(PM_AsmCodes, "SelectALL1", u"全选");
  Clear1 = AddItem(PM_AsmCodes, "Clear1", u"清空");
  PM_ModuleTree = new QMenu(this);
  PM_ModuleTree->setObjectName(QStringLiteral("PM_ModuleTree"));
  Copy2 = AddItem(PM_ModuleTree, "Copy2", u"复制名");
  S1 = AddItem(PM_ModuleTree, "S1", u"保存信息");
  ModuleTree->PopupMenu = PM_ModuleTree;
  AsmCodes->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(AsmCodes, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PM_AsmCodes->popup(AsmCodes->mapToGlobal(at)); });

  // Event wiring; every handler reports its exceptions and the window goes on.
  connect(Btn_OpenDLL, &QToolButton::clicked, this, Guarded([this] { Btn_OpenDllClick(); }));
  connect(Btn_Save, &QToolButton::clicked, this, Guarded([this] { Btn_SaveAsmCodeClick(); }));
  connect(S1, &QAction::triggered, this, Guarded([this] { Btn_SaveAsmCodeClick(); }));
  connect(Btn_About, &QToolButton::clicked, this, Guarded([this] { Btn_AboutClick(); }));
  connect(Copy1, &QAction::triggered, this, Guarded([this] { Copy1Click(); }));
  connect(SelectALL1, &QAction::triggered, this, Guarded([this] { SelectALL1Click(); }));
  connect(Clear1, &QAction::triggered, this, Guarded([this] { Clear1Click(); }));
  connect(Copy2, &QAction::triggered, this, Guarded([this] { Copy2Click(); }));
  connect(Ck_Demangle, &QCheckBox::toggled, this, Guarded([this] { Ck_DemangleClick(); }));
  connect(Ed_Filter, &QLineEdit::textChanged, this, Guarded([this] { Ed_FilterChange(); }));
  ModuleTree->OnChange = Guarded([this](PVirtualNode node) { ModuleTreeChange(node); });
  AsmCodes->OnLineActivated = Guarded([this](int line) { AsmCodesLineActivated(line); });
  ModuleTree->OnFreeNode = [this](PVirtualNode node) { ModuleTreeFreeNode(node); };
  ModuleTree->OnGetText = [this](PVirtualNode node) { return ModuleTreeGetText(node); };
  ModuleTree->OnGetFilterText = [this](PVirtualNode node) { return ModuleTreeGetFilterText(node); };
  ModuleTree->OnGetHint = [this](PVirtualNode node, bool cut) {
    return ModuleTreeGetHint(node, cut);
  };
  ModuleTree->OnGetImageIndex = [this](PVirtualNode node) { return ModuleTreeGetImageIndex(node); };
}

void TMainForm::CreateShortcuts() {
  auto add = [this](const QKeySequence& keys, auto handler) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, Guarded(handler));
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Btn_OpenDllClick(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Btn_SaveAsmCodeClick(); });
  add(QKeySequence(Qt::Key_F1), [this] { Btn_AboutClick(); });
  add(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { GoBack(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    if (RzSplitter1->HotSpotClosed()) RzSplitter1->ToggleHotSpot();  // the field is in that pane
    Ed_Filter->setFocus(Qt::ShortcutFocusReason);
    Ed_Filter->selectAll();
  });
}

void TMainForm::RestoreSettings() {
  if (const auto rect = FSettings.WindowRect()) {
    placed_ = FitOnScreens(*this, *rect);
    if (FSettings.Maximized()) setWindowState(Qt::WindowMaximized);
  }
  if (const auto width = FSettings.TreeWidth(); width && *width < this->width())
    RzSplitter1->setSizes({*width, this->width() - *width});
}

void TMainForm::closeEvent(QCloseEvent* event) {
  const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
  FSettings.SetWindow(normal, isMaximized());
  // A tree folded away by the hot spot is not what to come back to.
  if (const int width = RzSplitter1->sizes().value(0); width > 0) FSettings.SetTreeWidth(width);
  FSettings.Sync();
  QWidget::closeEvent(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && !placed_)
    move(screen->availableGeometry().center() - rect().center());
  if (FSettings.WindowRect() && windowHandle() != nullptr) new FitWhenExposed(*this);
  FormShow();
}

void TMainForm::FormShow() {
  ModuleTree->NodeDataSize = sizeof(TModuleNode);
  setWindowTitle(windowTitle() + ToQString(FEdition.CaptionSuffix));
}

void TMainForm::Btn_OpenDllClick() {
  OpenDialog.Filter = QStringLiteral("( DLL FILE )|*.dll");
  OpenDialog.FileName.clear();
  OpenDialog.InitialDir = ExistingFolder(FSettings.OpenFolder());
  const bool chosen = OpenDialog.Execute();
  ModuleTree->setFocus(Qt::OtherFocusReason);
  if (chosen) OpenFile(FileNameFromQt(OpenDialog.FileName));
}

void TMainForm::OpenFiles(const std::vector<std::u16string>& FileNames) {
  for (const std::u16string& fileName : FileNames) OpenFile(fileName);
}

void TMainForm::OpenFile(const std::u16string& FileName) {
  if (const QByteArray folder = FolderOf(FileBytes(FileName)); !folder.isEmpty())
    FSettings.SetOpenFolder(folder);
  // Each edition refuses the other's libraries: the 32-bit one 64-bit
  // images (and ARM64 ones, in a check of their own), the 64-bit one
  // 32-bit x86 images.
  if (FEdition.Refuses(FileName)) {
    kvMessageBox->MbWarningDlg(std::u16string(FEdition.RefusalText));
    return;
  }
  if (FEdition.RefusesOther != nullptr && FEdition.RefusesOther(FileName)) {
    kvMessageBox->MbWarningDlg(std::u16string(FEdition.OtherRefusalText));
    return;
  }
  const PVirtualNode module = ModuleTree->AddChild(nullptr);
  LoadDllExports(FileName, module);
  ModuleTree->ScrollIntoView(module);
  ShowFilterCount();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::u16string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(FileNameFromQt(url.toLocalFile()));
  if (files.empty()) return;
  event->acceptProposedAction();
  Guarded([this, &files] { OpenFiles(files); })();
}

void TMainForm::Btn_AboutClick() { kvAboutDialog->Show(); }

void TMainForm::LoadDllExports(const std::u16string& FileName, PVirtualNode ModuleNode) {
  TModuleInfo& info = FModules.Add(ModuleNode);
  info.FileName = FileName;
  const TLoadOutcome loaded = LoadLibraryForListing(FProcess, FileName);
  info.Module = loaded.Module;
  info.Failure = loaded.Reason;
  if (loaded.Module == 0) return;  // the node stays empty; its tip says why
  // Ready before the export nodes arrive, so the filter reads them with them.
  info.Demangled = DemangledExportNames(FProcess, loaded.Module);
  ListModuleExports(ModuleTree->Tree(), FProcess, loaded.Module, FileName, ModuleNode);
  // The module's own record was filled after its row was shown.
  ModuleTree->Model().NodeChanged(ModuleNode);
}

void TMainForm::Btn_SaveAsmCodeClick() {
  if (FSelectNode == nullptr) {
    kvMessageBox->MbErrorDlg(u"未选中DLL项目.");
    return;
  }
  SaveDialog.Filter = QStringLiteral("( TEXT FILE )|*.txt");
  SaveDialog.DefaultExt = QStringLiteral("*.txt");
  SaveDialog.FileName.clear();
  SaveDialog.InitialDir = ExistingFolder(FSettings.SaveFolder());
  if (!SaveDialog.Execute()) return;
  const std::u16string fileName = FileNameFromQt(SaveDialog.FileName);
  SaveAsmCode(fileName, Ck_Opcode->isChecked());
  if (const QByteArray folder = FolderOf(FileBytes(fileName)); !folder.isEmpty())
    FSettings.SetSaveFolder(folder);
}

void TMainForm::SaveAsmCode(const std::u16string& FileName, bool WithOpcode) {
  QProgressDialog progress(QString::fromUtf16(u"正在保存报告..."), QString::fromUtf16(u"取消"), 0,
                           1, this);
  progress.setWindowTitle(QStringLiteral("Ve-VARezuroz"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(SaveProgressDelay);
  progress.setAutoReset(false);
  QElapsedTimer sinceUpdate;
  sinceUpdate.start();
  bool first = true;
  auto report = [&](std::uint32_t done, std::uint32_t total) {
    // The dialog runs the event loop on each update: a few dozen a second
    // keep it live without slowing the report.
    if (!first && done != total && sinceUpdate.elapsed() < 25) return;
    first = false;
    sinceUpdate.restart();
    progress.setMaximum(static_cast<int>(std::min<std::uint32_t>(total, INT32_MAX)));
    progress.setValue(static_cast<int>(std::min<std::uint32_t>(done, INT32_MAX)));
    if (progress.wasCanceled()) throw EAbort();
  };
  try {
    // The module's file is checked once listed: a changed one fails the save.
    const TModuleInfo* info = FModules.Find(FSelectNode);
    vv::SaveAsmCode(FProcess, ModuleTree->Tree(), FSelectNode, FileName, WithOpcode, report,
                    Ck_Annotate->isChecked(), info != nullptr ? info->Module : 0);
  } catch (const EAbort&) {
    // The user stopped it: the old file is as it was, and that is all.
  }
}

void TMainForm::ModuleTreeChange(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return;
  if (data->NodeType == TNodeType::ntRoot) {
    FSelectNode = Node;
    ShowModuleInPathBar(Node);
    return;
  }
  AsmCodes->Clear();
  TStrings lines;
  auto show = [this, &lines] {
    QStringList shown;
    shown.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines) shown << ToQString(line);
    AsmCodes->SetLines(shown);
  };
  try {
    // Annotated on request; otherwise the listing as it always was.
    if (Ck_Annotate->isChecked())
      TLister(FProcess, true).List(data->Address, lines, Ck_Opcode->isChecked());
    else
      DisasmFunction(FProcess, data->Address, lines, Ck_Opcode->isChecked());
  } catch (...) {
    show();  // the view keeps what was listed before the failure
    throw;
  }
  show();
  FListedNode = Node;
  FSelectNode = ModuleTree->Tree().GetParent(Node);
  ShowModuleInPathBar(FSelectNode);
}

void TMainForm::ShowModuleInPathBar(PVirtualNode Module) {
  const TModuleNode* data = ModuleTree->GetNodeData(Module);
  PathBar->SetCaption(3, ToQString(data->Text));
  PathBar->SetCaption(1, QString::number(data->Tag));
}

void TMainForm::ModuleTreeFreeNode(PVirtualNode Node) {
  if (TModuleNode* data = ModuleTree->GetNodeData(Node)) data->Text = std::u16string();
}

std::u16string TMainForm::ModuleTreeGetText(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return {};
  if (data->NodeType == TNodeType::ntChild && Ck_Demangle->isChecked()) {
    const std::u16string& demangled = FModules.DemangledOf(ModuleTree->Tree(), Node);
    if (!demangled.empty()) return demangled;
  }
  return data->Text;
}

std::u16string TMainForm::ModuleTreeGetFilterText(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return {};
  if (data->NodeType != TNodeType::ntChild) return data->Text;
  const std::u16string& demangled = FModules.DemangledOf(ModuleTree->Tree(), Node);
  return demangled.empty() ? data->Text : data->Text + u'\n' + demangled;
}

std::u16string TMainForm::ModuleTreeGetHint(PVirtualNode Node, bool TextCut) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return {};
  if (data->NodeType == TNodeType::ntRoot)
    return ModuleHint(*data, FModules.Find(Node), FProcess, FEdition);
  return ExportHint(*data, Node->Index, FModules.Find(ModuleTree->Tree().GetParent(Node)),
                    FModules.DemangledOf(ModuleTree->Tree(), Node), FProcess, FEdition, TextCut);
}

void TMainForm::Ck_DemangleClick() { ModuleTree->Model().TextsChanged(); }

void TMainForm::AsmCodesLineActivated(int Line) {
  const auto target = TargetOfLine(ToU16(AsmCodes->Line(Line)));
  if (!target) return;
  const PVirtualNode node = FindExportNode(ModuleTree->Tree(), *target);
  if (node == nullptr || node == FListedNode) return;
  if (FListedNode != nullptr) FBackHistory.push_back(FListedNode);
  ShowAndSelect(node);
}

void TMainForm::ShowAndSelect(PVirtualNode Node) {
  ModuleTree->SetExpanded(ModuleTree->Tree().GetParent(Node), true);
  ModuleTree->SelectNode(Node);
  // A target the filter hides is worth more than the filter: it goes.
  if (ModuleTree->GetFirstSelected() != Node && !Ed_Filter->text().isEmpty()) {
    Ed_Filter->clear();
    ModuleTree->SetExpanded(ModuleTree->Tree().GetParent(Node), true);
    ModuleTree->SelectNode(Node);
  }
  ModuleTree->scrollTo(ModuleTree->currentIndex());
}

void TMainForm::GoBack() {
  if (FBackHistory.empty()) return;
  const PVirtualNode node = FBackHistory.back();
  FBackHistory.pop_back();
  ShowAndSelect(node);
}

void TMainForm::Ed_FilterChange() {
  ModuleTree->SetFilterText(Ed_Filter->text());
  ShowFilterCount();
}

void TMainForm::ShowFilterCount() {
  const TTreeFilterModel& filter = ModuleTree->Filter();
  Ed_Filter->SetCount(filter.Matches(), filter.Children());
}

int TMainForm::ModuleTreeGetImageIndex(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return -1;
  return data->NodeType == TNodeType::ntRoot ? 0 : 1;
}

void TMainForm::Copy1Click() {
  const QString selected = AsmCodes->textCursor().selection().toPlainText();
  if (!selected.isEmpty()) ClipboardSetText(selected);
}

void TMainForm::SelectALL1Click() { AsmCodes->selectAll(); }

void TMainForm::Clear1Click() { AsmCodes->Clear(); }

void TMainForm::Copy2Click() {
  // The text shown: the readable C++ name while the tree shows them.
  const PVirtualNode node = ModuleTree->GetFirstSelected();
  if (ModuleTree->GetNodeData(node) != nullptr)
    ClipboardSetText(ToQString(ModuleTreeGetText(node)));
}

}  // namespace vv
