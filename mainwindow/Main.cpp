#include "mainwindow/Main.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/PublicUnit.h"
#include "platform/ui/Application.h"
#include "platform/ui/FormStream.h"
#include "platform/ui/QtText.h"

namespace vv {

TMainForm* MainForm = nullptr;

namespace {

const QString kFormFile = QStringLiteral(":/forms/Main.dfm");

QAction* AddItem(QMenu* menu, const char* name, const char16_t* caption) {
  QAction* action = menu->addAction(QString::fromUtf16(caption));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent, const TEdition& Edition)
    : QWidget(parent), FEdition(Edition) {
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
  layout->addWidget(Toolbar);

  ModuleTree = new TVirtualStringTree(nullptr);
  ModuleTree->setObjectName(QStringLiteral("ModuleTree"));
  ModuleTree->Model().Images = &Icon_16;
  AsmCodes = new TSynEdit(nullptr);
  AsmCodes->setObjectName(QStringLiteral("AsmCodes"));
  RzSplitter1 = new TSplitter(this, ModuleTree, AsmCodes, 245, 7);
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
  ModuleTree->OnChange = Guarded([this](PVirtualNode node) { ModuleTreeChange(node); });
  ModuleTree->OnFreeNode = [this](PVirtualNode node) { ModuleTreeFreeNode(node); };
  ModuleTree->OnGetText = [this](PVirtualNode node) { return ModuleTreeGetText(node); };
  ModuleTree->OnGetImageIndex = [this](PVirtualNode node) { return ModuleTreeGetImageIndex(node); };
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FormShow();
}

void TMainForm::FormShow() {
  ModuleTree->NodeDataSize = sizeof(TModuleNode);
  setWindowTitle(windowTitle() + ToQString(FEdition.CaptionSuffix));
}

void TMainForm::Btn_OpenDllClick() {
  OpenDialog.Filter = QStringLiteral("( DLL FILE )|*.dll");
  OpenDialog.FileName.clear();
  if (!OpenDialog.Execute()) return;
  const std::u16string fileName = FileNameFromQt(OpenDialog.FileName);
  // Each edition refuses the other's libraries: the 32-bit one 64-bit
  // images, the 64-bit one 32-bit x86 images.
  if (FEdition.Refuses(fileName)) {
    kvMessageBox->MbWarningDlg(std::u16string(FEdition.RefusalText));
    return;
  }
  LoadDllExports(fileName, ModuleTree->AddChild(nullptr));
}

void TMainForm::Btn_AboutClick() { kvAboutDialog->Show(); }

void TMainForm::LoadDllExports(const std::u16string& FileName, PVirtualNode ModuleNode) {
  vv::LoadDllExports(ModuleTree->Tree(), FileName, ModuleNode);
}

void TMainForm::Btn_SaveAsmCodeClick() {
  if (FSelectNode == nullptr) {
    kvMessageBox->MbErrorDlg(u"未选中DLL项目.");
    return;
  }
  SaveDialog.Filter = QStringLiteral("( TEXT FILE )|*.txt");
  SaveDialog.DefaultExt = QStringLiteral("*.txt");
  SaveDialog.FileName.clear();
  if (!SaveDialog.Execute()) return;
  SaveAsmCode(FileNameFromQt(SaveDialog.FileName), Ck_Opcode->isChecked());
}

void TMainForm::SaveAsmCode(const std::u16string& FileName, bool WithOpcode) {
  vv::SaveAsmCode(ModuleTree->Tree(), FSelectNode, FileName, WithOpcode);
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
    DisasmFunction(data->Address, lines, Ck_Opcode->isChecked());
  } catch (...) {
    show();  // the view keeps what was listed before the failure
    throw;
  }
  show();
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
  return data != nullptr ? data->Text : std::u16string();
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
  const TModuleNode* data = ModuleTree->GetNodeData(ModuleTree->GetFirstSelected());
  if (data != nullptr) ClipboardSetText(ToQString(data->Text));
}

}  // namespace vv
