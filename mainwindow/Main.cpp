/*
 * The main window of a viewer for the exports and code of PE libraries. Opening a file, by dialog
 * or by drop, loads it through FProcess and adds a root node holding its exports to the filterable
 * ModuleTree. Selecting an export lists code from its address through TLister into FListing, whose
 * display lines go to AsmCodes, beside an optional flow graph and a find bar. FSelectNode holds
 * the current module, and FListedNode, FListedAddress and FListedWhole hold what is listed. Each
 * navigation records CurrentState in FHistory through Moved before it changes the view, and
 * Restore replays a state with FRestoring set so the tree's change handler records nothing. Window
 * place, switches and zoom come from FSettings at construction and go back to it on close.
 */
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
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QScrollBar>
#include <QProgressDialog>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/FunctionGraph.h"
#include "inspect/InstructionSet.h"
#include "inspect/Lister.h"
#include "inspect/PublicUnit.h"
#include "mainwindow/ListingGraph.h"
#include "mainwindow/ListingTargets.h"
#include "mainwindow/ReadableNames.h"
#include "platform/classes/FormStream.h"
#include "platform/loader/Process.h"
#include "platform/views/TreeFilterModel.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"
#include "platform/winapi/Application.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/QtText.h"

namespace vv {

// Nothing here sets it; the destructor clears it only while it points at the window being
// destroyed.
TMainForm* MainForm = nullptr;

namespace {

// The window's parts stacked top to bottom, edge to edge: no margins, no
// spacing between them.
QVBoxLayout* StackedLayout(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// A Qt resource path; the constructor throws EReadError when it cannot be opened, so the window is
// never built without it.
const QString kFormFile = QStringLiteral(":/forms/Main.dfm");

// Adds a captioned action to the menu and sets its object name; an empty key sequence, the
// default, leaves the action without a shortcut.
QAction* AddItem(QMenu* menu, const char* name, const char16_t* caption,
                 const QKeySequence& keys = {}) {
  QAction* action = menu->addAction(QString::fromUtf16(caption));
  action->setObjectName(QString::fromLatin1(name));
  if (!keys.isEmpty()) {
    // Shown in the menu; the window's own shortcut does the work, so the
    // action's answers only while its menu is open.
    action->setShortcut(keys);
    // With the widget context the action's keys apply only while the menu itself has focus, so
    // they do not clash with the QShortcut that CreateShortcuts makes for the same keys; two
    // shortcuts on one key in one context would be ambiguous and neither would fire.
    action->setShortcutContext(Qt::WidgetShortcut);
    // The menus open as popups through customContextMenuRequested, and this keeps the key text
    // visible there too.
    action->setShortcutVisibleInContextMenu(true);
  }
  return action;
}

// A tool button's hint with its shortcut, as a reader looks for it.
QString WithKeys(const char16_t* hint, const char* keys) {
  // For example u"关于." with "F1" gives "关于. (F1)".
  return QString::fromUtf16(hint) + QStringLiteral(" (") + QString::fromLatin1(keys) +
         QLatin1Char(')');
}

std::u16string HexAddress(std::uint64_t address, int digits) {
  // Zero-padded to at least `digits` uppercase hex digits: 0x1A2B with 8 digits gives "00001A2B".
  // A field width in QString::arg is only a minimum, so a wider value is not cut.
  return ToU16(QStringLiteral("%1").arg(address, digits, 16, QLatin1Char('0')).toUpper());
}

// Puts a window restored from the settings where PlaceWindow says: no larger
// than its screen, with its title bar on one. False when it is on no screen
// (it is to be centred).
bool FitOnScreens(QWidget& window, const QRect& stored) {
  // The primary screen goes first, then every other screen in Qt's order, with the primary not
  // listed twice.
  QList<QRect> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) screens << primary->availableGeometry();
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) screens << screen->availableGeometry();
  // The frame's margins are the differences between the frame geometry and the client geometry; a
  // left frame edge at 100 and a client edge at 108 give a left margin of 8. Before a window
  // manager has framed the window these are all zero, which is why FitWhenExposed runs this again.
  const QRect outer = window.frameGeometry(), inner = window.geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
  // The larger of the frame's top and the style's title bar height, so a window not framed yet
  // still keeps room for a title bar.
  const int title = std::max(frame.top(), window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const TWindowPlace place = PlaceWindow(stored, frame, title, screens);
  // Size and position change only where PlaceWindow's answer differs, so an unchanged window gets
  // no resize or move events.
  if (place.size != window.size()) window.resize(place.size);
  if (place.topLeft && *place.topLeft != window.pos()) window.move(*place.topLeft);
  return place.topLeft.has_value();
}

// Fits a restored window once more when it is first shown on the screen: a
// window manager puts its frame around it only then, and the frame counts
// in how much room it takes.
class FitWhenExposed : public QObject {
 public:
  // Parented to the window so it goes with it; windowHandle() must already exist, which showEvent
  // checks before making one.
  explicit FitWhenExposed(QWidget& window) : QObject(&window), window_(window) {
    window.windowHandle()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    // done_ keeps a second Expose, arriving before deleteLater has run, from fitting the window
    // twice.
    if (event->type() == QEvent::Expose && window_.windowHandle()->isExposed() && !done_) {
      done_ = true;
      // A maximized window keeps the geometry the window manager gives it; only a normal one is
      // fitted, from where it now is.
      if (!window_.isMaximized()) FitOnScreens(window_, QRect(window_.pos(), window_.size()));
      deleteLater();
    }
    // The event is only watched, never consumed, so the window is still drawn.
    return false;
  }

 private:
  QWidget& window_;
  bool done_ = false;
};

// A file name as the file system spells it.
QByteArray FileBytes(const std::u16string& FileName) {
  // The bytes FolderOf works on, when the opening and save folders are remembered.
  const std::string bytes = UnicodeToFileName(FileName);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The settings store depends on the edition, so the 64-bit and 32-bit editions keep separate
// window places, folders and switches.
TMainForm::TMainForm(QWidget* parent, const TEdition& Edition)
    : QWidget(parent),
      FEdition(Edition),
      FProcess(Edition.Format),
      FDecoders(FProcess),
      FSettings(Edition.Archi == 64 ? QStringLiteral("vevarezuroz64")
                                    : QStringLiteral("vevarezuroz")) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Ve-VARezuroz"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON.png")));
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setAutoFillBackground(true);  // the button face colour of the palette
  // The size used when the settings hold no window place; RestoreSettings may change it.
  resize(691, 478);

  // Index 0 is the library icon and index 1 the code icon; ModuleTreeGetImageIndex returns 0 for
  // root nodes and 1 for every other node.
  Icon_16.Add(QStringLiteral(":/images/library16.svg"));
  Icon_16.Add(QStringLiteral(":/images/code16.svg"));
  Icon_32.Add(QStringLiteral(":/images/intray32.svg"));
  Icon_32.Add(QStringLiteral(":/images/floppy32.svg"));
  Icon_32.Add(QStringLiteral(":/images/about32.svg"));

  // The order matters: CreateLayout makes the splitter, check boxes and editor that
  // RestoreSettings then sets, and the image lists above must be filled first because the toolbar
  // and tree are given pointers to them.
  CreateLayout();
  CreateShortcuts();
  setAcceptDrops(true);
  RestoreSettings();

  // The non-visual components get their stored values from the form file.
  Components = new TComponent(nullptr);
  // Parented to the window, so the message box and about dialog created under it are destroyed
  // with it.
  Components->setParent(this);
  Components->SetName(QStringLiteral("MainForm"));
  kvMessageBox = new TkvMessageBox(Components);
  kvMessageBox->SetName(QStringLiteral("kvMessageBox"));
  kvAboutDialog = new TkvAboutDialog(Components);
  kvAboutDialog->SetName(QStringLiteral("kvAboutDialog"));
  QFile form(kFormFile);
  // An unreadable form file ends the construction with an exception, so no half-set window is
  // returned.
  if (!form.open(QIODevice::ReadOnly)) throw EReadError("the window's form file is missing");
  // Runs after both components exist and have their names.
  ReadComponentText(*Components, QString::fromUtf8(form.readAll()));
}

TMainForm::~TMainForm() {
  // The tree frees its nodes while the window's handlers are still there.
  delete ModuleTree;
  // Cleared so nothing that runs later finds a pointer to the deleted tree.
  ModuleTree = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

// Builds the window top to bottom: toolbar, then the splitter of tree pane and code pane, then the
// path bar; then the context menus and the wiring of every handler.
void TMainForm::CreateLayout() {
  auto* layout = StackedLayout(this);

  Toolbar = new TToolBar(this, &Icon_32);
  Toolbar->setObjectName(QStringLiteral("Toolbar"));
  Toolbar->SetHomeHeight(42);
  Btn_OpenDLL = Toolbar->AddButton(QStringLiteral("Btn_OpenDLL"), 5, 0,
                                   WithKeys(u"打开需要查看的DLL.", "Ctrl+O"));
  Btn_Save = Toolbar->AddButton(QStringLiteral("Btn_Save"), 51, 1,
                                WithKeys(u"保存查看的信息.", "Ctrl+S"));
  Btn_About = Toolbar->AddButton(QStringLiteral("Btn_About"), 97, 2, WithKeys(u"关于.", "F1"));
  Ck_Opcode = Toolbar->AddCheckBox(QStringLiteral("Ck_Opcode"), QRect(143, 15, 79, 15),
                                   QString::fromUtf16(u"追加机器码"));
  // Bytes are on by default; a stored switch overrides this in RestoreSettings.
  Ck_Opcode->setChecked(true);
  Ck_Demangle = Toolbar->AddCheckBox(QStringLiteral("Ck_Demangle"), QRect(230, 15, 100, 15),
                                     QString::fromUtf16(u"还原C++名称"));
  Ck_Annotate = Toolbar->AddCheckBox(QStringLiteral("Ck_Annotate"), QRect(338, 15, 90, 15),
                                     QString::fromUtf16(u"标注目标"));
  Ck_Whole = Toolbar->AddCheckBox(QStringLiteral("Ck_Whole"), QRect(426, 15, 80, 15),
                                  QString::fromUtf16(u"整个函数"));
  Ck_Whole->setToolTip(QString::fromUtf16(u"列出整个函数: 跟随分支直到每个返回"));
  Ck_Graph = Toolbar->AddCheckBox(QStringLiteral("Ck_Graph"), QRect(512, 15, 70, 15),
                                  QString::fromUtf16(u"流程图"));
  Ck_Graph->setToolTip(QString::fromUtf16(u"在列表旁显示函数的流程图"));
  layout->addWidget(Toolbar);

  // Created without a parent and handed to RzSplitter1 below, with the filter field above the
  // tree.
  TreePane = new QWidget(nullptr);
  TreePane->setObjectName(QStringLiteral("TreePane"));
  auto* treeLayout = StackedLayout(TreePane);
  Ed_Filter = new TFilterEdit(TreePane);
  Ed_Filter->setObjectName(QStringLiteral("Ed_Filter"));
  Ed_Filter->setPlaceholderText(QString::fromUtf16(u"搜索导出函数 (Ctrl+F)"));
  treeLayout->addWidget(Ed_Filter);
  ModuleTree = new TVirtualStringTree(TreePane);
  ModuleTree->setObjectName(QStringLiteral("ModuleTree"));
  ModuleTree->Model().Images = &Icon_16;
  ModuleTree->SetEmptyText(
      QString::fromUtf16(u"按 Ctrl+O 打开一个 DLL,\n或把 DLL 文件拖放到这里."));
  treeLayout->addWidget(ModuleTree, 1);

  // The find bar sits over a horizontal splitter holding the listing on the left and the graph on
  // the right.
  CodePane = new QWidget(nullptr);
  CodePane->setObjectName(QStringLiteral("CodePane"));
  auto* codeLayout = StackedLayout(CodePane);
  FindBar = new TFindBar(CodePane);
  FindBar->setObjectName(QStringLiteral("FindBar"));
  FindBar->hide();
  codeLayout->addWidget(FindBar);
  // Parentless until CodeSplitter::addWidget takes it below.
  AsmCodes = new TSynEdit(nullptr);
  AsmCodes->setObjectName(QStringLiteral("AsmCodes"));
  GraphView = new TGraphView(nullptr);
  GraphView->setObjectName(QStringLiteral("GraphView"));
  // Hidden until the graph switch is on; RestoreSettings sets its visibility from the stored
  // switch.
  GraphView->hide();
  CodeSplitter = new QSplitter(Qt::Horizontal, CodePane);
  CodeSplitter->setObjectName(QStringLiteral("CodeSplitter"));
  CodeSplitter->addWidget(AsmCodes);
  CodeSplitter->addWidget(GraphView);
  // Neither the listing nor the graph can be dragged down to zero width.
  CodeSplitter->setChildrenCollapsible(false);
  codeLayout->addWidget(CodeSplitter, 1);
  RzSplitter1 = new TSplitter(this, TreePane, CodePane, 245, 7);
  RzSplitter1->setObjectName(QStringLiteral("RzSplitter1"));
  layout->addWidget(RzSplitter1, 1);

  PathBar = new TPathBar(this);
  PathBar->setObjectName(QStringLiteral("PathBar"));
  PathBar->setFixedHeight(24);
  // Slots 0 and 2 are labels; ShowModuleInPathBar fills slot 1 with the module's count and slot 3
  // with its name.
  PathBar->SetItems(
      {QString::fromUtf16(u"函数个数:"), QString(), QString::fromUtf16(u"文件: "), QString()});
  layout->addWidget(PathBar);

  PM_AsmCodes = new QMenu(this);
  PM_AsmCodes->setObjectName(QStringLiteral("PM_AsmCodes"));
  // These keys are shown in the menu; the working shortcuts for back, forward, go to and find are
  // made in CreateShortcuts.
  Copy1 = AddItem(PM_AsmCodes, "Copy1", u"复制", QKeySequence(Qt::CTRL | Qt::Key_C));
  SelectALL1 = AddItem(PM_AsmCodes, "SelectALL1", u"全选", QKeySequence(Qt::CTRL | Qt::Key_A));
  Clear1 = AddItem(PM_AsmCodes, "Clear1", u"清空");
  PM_AsmCodes->addSeparator();
  Find1 = AddItem(PM_AsmCodes, "Find1", u"查找...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  GoTo1 = AddItem(PM_AsmCodes, "GoTo1", u"转到地址...", QKeySequence(Qt::CTRL | Qt::Key_G));
  Back1 = AddItem(PM_AsmCodes, "Back1", u"后退", QKeySequence(Qt::ALT | Qt::Key_Left));
  Forward1 = AddItem(PM_AsmCodes, "Forward1", u"前进", QKeySequence(Qt::ALT | Qt::Key_Right));
  PM_Graph = new QMenu(this);
  PM_Graph->setObjectName(QStringLiteral("PM_Graph"));
  ExportSvg1 = AddItem(PM_Graph, "ExportSvg1", u"导出为 SVG...");
  ExportPng1 = AddItem(PM_Graph, "ExportPng1", u"导出为 PNG...");
  GraphView->setContextMenuPolicy(Qt::CustomContextMenu);
  // Export is offered only while the graph has something drawn, checked each time the menu opens.
  connect(GraphView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    ExportSvg1->setEnabled(GraphView->HasDrawing());
    ExportPng1->setEnabled(GraphView->HasDrawing());
    PM_Graph->popup(GraphView->mapToGlobal(at));
  });
  PM_ModuleTree = new QMenu(this);
  PM_ModuleTree->setObjectName(QStringLiteral("PM_ModuleTree"));
  Copy2 = AddItem(PM_ModuleTree, "Copy2", u"复制名");
  S1 = AddItem(PM_ModuleTree, "S1", u"保存信息", QKeySequence(Qt::CTRL | Qt::Key_S));
  ModuleTree->PopupMenu = PM_ModuleTree;
  AsmCodes->setContextMenuPolicy(Qt::CustomContextMenu);
  // Back and forward are enabled from the history each time the menu opens, since the history
  // changes between openings.
  connect(AsmCodes, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    Back1->setEnabled(FHistory.CanGoBack());
    Forward1->setEnabled(FHistory.CanGoForward());
    PM_AsmCodes->popup(AsmCodes->mapToGlobal(at));
  });

  // Event wiring; every handler reports its exceptions and the window goes on.
  connect(Btn_OpenDLL, &QToolButton::clicked, this, Guarded([this] { Btn_OpenDllClick(); }));
  connect(Btn_Save, &QToolButton::clicked, this, Guarded([this] { Btn_SaveAsmCodeClick(); }));
  connect(S1, &QAction::triggered, this, Guarded([this] { Btn_SaveAsmCodeClick(); }));
  connect(Btn_About, &QToolButton::clicked, this, Guarded([this] { Btn_AboutClick(); }));
  connect(Copy1, &QAction::triggered, this, Guarded([this] { Copy1Click(); }));
  connect(SelectALL1, &QAction::triggered, this, Guarded([this] { SelectALL1Click(); }));
  connect(Clear1, &QAction::triggered, this, Guarded([this] { Clear1Click(); }));
  connect(Find1, &QAction::triggered, this, Guarded([this] { FindOpen(); }));
  connect(GoTo1, &QAction::triggered, this, Guarded([this] { GoTo1Click(); }));
  connect(Back1, &QAction::triggered, this, Guarded([this] { GoBack(); }));
  connect(Forward1, &QAction::triggered, this, Guarded([this] { GoForward(); }));
  connect(Copy2, &QAction::triggered, this, Guarded([this] { Copy2Click(); }));
  connect(Ck_Demangle, &QCheckBox::toggled, this, Guarded([this] { Ck_DemangleClick(); }));
  connect(Ck_Opcode, &QCheckBox::toggled, this, Guarded([this] { Ck_ListingClick(); }));
  connect(Ck_Annotate, &QCheckBox::toggled, this, Guarded([this] { Ck_ListingClick(); }));
  connect(Ck_Whole, &QCheckBox::toggled, this, Guarded([this] { Ck_ListingClick(); }));
  connect(Ck_Graph, &QCheckBox::toggled, this, Guarded([this] { Ck_GraphClick(); }));
  connect(ExportSvg1, &QAction::triggered, this, Guarded([this] { ExportGraph(true); }));
  connect(ExportPng1, &QAction::triggered, this, Guarded([this] { ExportGraph(false); }));
  // The listing and the graph follow each other's line.
  GraphView->OnLineClicked = Guarded([this](std::uint64_t address) {
    if (const int line = AsmCodes->LineOf(address); line >= 0) AsmCodes->GoToLine(line, false);
  });
  // Only while the graph is shown; an address of 0 means the line has none, as for a label or a
  // blank line, and leaves the graph's selection as it is.
  connect(AsmCodes, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (Ck_Graph->isChecked())
      if (const std::uint64_t at = AsmCodes->AddressOf(AsmCodes->CurrentLine()); at != 0)
        GraphView->SelectAddress(at);
  });
  connect(Ed_Filter, &QLineEdit::textChanged, this, Guarded([this] { Ed_FilterChange(); }));
  // Focus moves to the tree even when nothing matches; only a match is made current.
  Ed_Filter->OnDown = [this] {
    // Into the results: the first match, selected.
    const QModelIndex first = ModuleTree->FirstMatch();
    ModuleTree->setFocus(Qt::OtherFocusReason);
    if (first.isValid()) ModuleTree->setCurrentIndex(first);
  };
  ModuleTree->OnChange = Guarded([this](PVirtualNode node) { ModuleTreeChange(node); });
  AsmCodes->OnLineActivated = Guarded([this](int line) { AsmCodesLineActivated(line); });
  AsmCodes->OnCopyText = [this] {
    // A piece of one column as it is; whole lines as the report writes them.
    const QTextCursor cursor = AsmCodes->textCursor();
    const QString selected = cursor.selection().toPlainText();
    if (FListing.Empty() || (!selected.contains(QLatin1Char('\t')) &&
                             !selected.contains(QLatin1Char('\n'))))
      return selected;
    const QTextBlock first = AsmCodes->document()->findBlock(cursor.selectionStart());
    const QTextBlock last = AsmCodes->document()->findBlock(cursor.selectionEnd());
    return FListing.ReportText(first.blockNumber(), last.blockNumber());
  };
  // Each change of zoom is stored at once, not only on close.
  AsmCodes->OnZoomChanged = [this](int zoom) { FSettings.SetZoom(zoom); };
  // Each edit of the query searches again from the caret's line.
  FindBar->OnChange = Guarded([this] { RunFind(true); });
  FindBar->OnNext = Guarded([this] { FindNext(); });
  FindBar->OnPrevious = Guarded([this] { FindPrevious(); });
  // Closing drops every match and its highlighting and gives focus back to the listing.
  FindBar->OnClose = [this] {
    FindBar->hide();
    FMatches.clear();
    AsmCodes->SetMatches({}, -1);
    AsmCodes->setFocus(Qt::OtherFocusReason);
  };
  // The tree asks the window for each node's text, filter text, hint, icon and grey state through
  // these callbacks.
  ModuleTree->OnFreeNode = [this](PVirtualNode node) { ModuleTreeFreeNode(node); };
  ModuleTree->OnGetText = [this](PVirtualNode node) { return ModuleTreeGetText(node); };
  ModuleTree->OnGetFilterText = [this](PVirtualNode node) { return ModuleTreeGetFilterText(node); };
  ModuleTree->OnGetHint = [this](PVirtualNode node, bool cut) {
    return ModuleTreeGetHint(node, cut);
  };
  ModuleTree->OnGetImageIndex = [this](PVirtualNode node) { return ModuleTreeGetImageIndex(node); };
  // A root whose library failed to load has a record with Module 0 and is drawn greyed; a node
  // with no record is not.
  ModuleTree->OnGetGreyed = [this](PVirtualNode node) {
    const TModuleInfo* info = FModules.Find(node);
    return info != nullptr && info->Module == 0;
  };
}

// Window-wide shortcuts: each is wrapped in Guarded like the other handlers, so an exception is
// reported and the window goes on.
void TMainForm::CreateShortcuts() {
  auto add = [this](const QKeySequence& keys, auto handler) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, Guarded(handler));
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Btn_OpenDllClick(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Btn_SaveAsmCodeClick(); });
  add(QKeySequence(Qt::Key_F1), [this] { Btn_AboutClick(); });
  add(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { GoBack(); });
  add(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { GoForward(); });
  // The keyboard's own back and forward keys do the same as Alt+Left and Alt+Right.
  add(QKeySequence(Qt::Key_Back), [this] { GoBack(); });
  add(QKeySequence(Qt::Key_Forward), [this] { GoForward(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoTo1Click(); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { FindOpen(); });
  add(QKeySequence(Qt::Key_F3), [this] { FindNext(); });
  add(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); });
  // Both Ctrl+= and Ctrl++ zoom in, since on many layouts + needs Shift on the = key.
  add(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { AsmCodes->SetZoom(AsmCodes->Zoom() + 1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { AsmCodes->SetZoom(AsmCodes->Zoom() + 1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { AsmCodes->SetZoom(AsmCodes->Zoom() - 1); });
  // Zoom 0 is the base size.
  add(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { AsmCodes->SetZoom(0); });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    if (RzSplitter1->HotSpotClosed()) RzSplitter1->ToggleHotSpot();  // the field is in that pane
    Ed_Filter->setFocus(Qt::ShortcutFocusReason);
    Ed_Filter->selectAll();
  });
  // The mouse's back and forward buttons, wherever in the window they are
  // pressed.
  qApp->installEventFilter(this);
}

// Watches every object of the application, after CreateShortcuts installs it. A back or forward
// mouse button pressed on any widget in this window is consumed, returning true, so that widget
// never sees it; every other event goes on as usual.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if ((mouse->button() == Qt::BackButton || mouse->button() == Qt::ForwardButton) &&
        widget != nullptr && widget->window() == this) {
      // Called at once rather than connected, so an exception from the navigation is still
      // reported and stops here.
      Guarded([this, back = mouse->button() == Qt::BackButton] {
        if (back)
          GoBack();
        else
          GoForward();
      })();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// A stored window place marks the window placed when PlaceWindow gave it a position, and showEvent
// centres it only otherwise. The stored tree width is used only when it is narrower than the
// window, so the code pane keeps some room.
void TMainForm::RestoreSettings() {
  if (const auto rect = FSettings.WindowRect()) {
    placed_ = FitOnScreens(*this, *rect);
    if (FSettings.Maximized()) setWindowState(Qt::WindowMaximized);
  }
  if (const auto width = FSettings.TreeWidth(); width && *width < this->width())
    RzSplitter1->setSizes({*width, this->width() - *width});
  // The blockers keep the toggles below from running the Ck_ handlers, which would save switches
  // and list or draw before anything is open; they are released at the end of this method.
  const QSignalBlocker opcode(Ck_Opcode), demangle(Ck_Demangle), annotate(Ck_Annotate),
      whole(Ck_Whole), graph(Ck_Graph);
  // Only switches that are stored replace the defaults set in CreateLayout.
  if (const auto on = FSettings.Switch("Opcode")) Ck_Opcode->setChecked(*on);
  if (const auto on = FSettings.Switch("Demangle")) Ck_Demangle->setChecked(*on);
  if (const auto on = FSettings.Switch("Annotate")) Ck_Annotate->setChecked(*on);
  if (const auto on = FSettings.Switch("Whole")) Ck_Whole->setChecked(*on);
  if (const auto on = FSettings.Switch("Graph")) Ck_Graph->setChecked(*on);
  // Set by hand because the blocked toggle of Ck_Graph did not run Ck_GraphClick.
  GraphView->setVisible(Ck_Graph->isChecked());
  AsmCodes->SetZoom(FSettings.Zoom());
}

void TMainForm::SaveSwitches() {
  FSettings.SetSwitch("Opcode", Ck_Opcode->isChecked());
  FSettings.SetSwitch("Demangle", Ck_Demangle->isChecked());
  FSettings.SetSwitch("Annotate", Ck_Annotate->isChecked());
  FSettings.SetSwitch("Whole", Ck_Whole->isChecked());
  FSettings.SetSwitch("Graph", Ck_Graph->isChecked());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The normal geometry of a maximized window is stored with the maximized flag, so the next start
  // can restore both its size and its state.
  const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
  FSettings.SetWindow(normal, isMaximized());
  // A tree folded away by the hot spot is not what to come back to.
  if (const int width = RzSplitter1->sizes().value(0); width > 0) FSettings.SetTreeWidth(width);
  SaveSwitches();
  // Written out now, before the window goes.
  FSettings.Sync();
  QWidget::closeEvent(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show places the window and sets the caption; later shows, as after being
  // minimized, only pass the event on.
  if (shown_) return;
  shown_ = true;
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && !placed_)
    move(screen->availableGeometry().center() - rect().center());
  // Only a window restored from the settings is fitted again once framed.
  if (FSettings.WindowRect() && windowHandle() != nullptr) new FitWhenExposed(*this);
  FormShow();
  // The tree is where a reader starts: opening, then choosing an export.
  ModuleTree->setFocus(Qt::ActiveWindowFocusReason);
}

void TMainForm::FormShow() {
  // The record each tree node carries is a TModuleNode; nodes are added only when files are
  // opened.
  ModuleTree->NodeDataSize = sizeof(TModuleNode);
  // FCaption is first set here, which is why UpdateTitle does nothing before the first show.
  FCaption = windowTitle() + ToQString(FEdition.CaptionSuffix);
  UpdateTitle();
}

// Builds "name - caption" from the selected module, and puts "sub_" with its address in front for
// a listing no export names. With 8 address digits, a listing at 0x1A2B in module a.dll gives
// "sub_00001A2B - a.dll - caption".
void TMainForm::UpdateTitle() {
  if (FCaption.isEmpty()) return;  // not shown yet
  QString title = FCaption;
  if (const TModuleNode* module = ModuleTree->GetNodeData(FSelectNode)) {
    QString name = ToQString(EscapeControls(module->Text, false));
    if (name.isEmpty())
      if (const TModuleInfo* info = FModules.Find(FSelectNode))
        name = ToQString(EscapeControls(ExtractModuleName(FileNameForDisplay(info->FileName)), false));
    // A name longer than 200 characters is cut to 200 and ends in an ellipsis.
    if (name.size() > 200) name = name.left(200) + QChar(0x2026);
    if (!name.isEmpty()) title = name + QStringLiteral(" - ") + title;
  }
  if (FListedNode == nullptr && FListedAddress != 0)
    title = QStringLiteral("sub_") + ToQString(HexAddress(FListedAddress, FEdition.AddressDigits)) +
            QStringLiteral(" - ") + title;
  setWindowTitle(title);
}

// The filter is caption|patterns pairs, and several files may be chosen at once. Focus returns to
// the tree whether or not the dialog was cancelled.
void TMainForm::Btn_OpenDllClick() {
  // Any PE module, not only what is named .dll: Node add-ons, controls,
  // drivers, filters.
  OpenDialog.Filter = QString::fromUtf16(
      u"DLL|*.dll|所有 PE 模块|*.dll;*.node;*.ocx;*.cpl;*.sys;*.drv;*.ax|所有文件|*");
  OpenDialog.FileName.clear();
  OpenDialog.MultiSelect = true;
  OpenDialog.InitialDir = ExistingFolder(FSettings.OpenFolder());
  const bool chosen = OpenDialog.Execute();
  ModuleTree->setFocus(Qt::OtherFocusReason);
  if (!chosen) return;
  std::vector<std::u16string> files;
  for (const QString& file : OpenDialog.FileNames) files.push_back(FileNameFromQt(file));
  OpenFiles(files);
}

void TMainForm::OpenFiles(const std::vector<std::u16string>& FileNames) {
  // Files open in their given order; an exception from one file ends the loop, so the files after
  // it are not opened.
  for (const std::u16string& fileName : FileNames) OpenFile(fileName);
}

void TMainForm::OpenFile(const std::u16string& FileName) {
  // The folder is remembered even for a file refused below.
  if (const QByteArray folder = FolderOf(FileBytes(FileName)); !folder.isEmpty())
    FSettings.SetOpenFolder(folder);
  // Each edition refuses the other's libraries: the 32-bit one 64-bit
  // images (and ARM64 ones, in a check of their own), the 64-bit one
  // 32-bit x86 images. The file on a line of its own: one of several
  // opened at once.
  if (FEdition.Refuses(FileName)) {
    kvMessageBox->MbWarningDlg(std::u16string(FEdition.RefusalText) + u'\n' +
                               EscapeControls(FileNameForDisplay(FileName), false));
    return;
  }
  if (FEdition.RefusesOther != nullptr && FEdition.RefusesOther(FileName)) {
    kvMessageBox->MbWarningDlg(std::u16string(FEdition.OtherRefusalText) + u'\n' +
                               EscapeControls(FileNameForDisplay(FileName), false));
    return;
  }
  // A refused file adds nothing to the tree; any other gets a new root, even when the same file
  // was opened before.
  const PVirtualNode module = ModuleTree->AddChild(nullptr);
  LoadDllExports(FileName, module);
  ModuleTree->ScrollIntoView(module);
  // The filter field's counts take the new exports in.
  ShowFilterCount();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; dropEvent keeps only local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::u16string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(FileNameFromQt(url.toLocalFile()));
  if (files.empty()) return;
  event->acceptProposedAction();
  // Called directly, not through connect, so Guarded is invoked at once; the files vector lives
  // until it returns.
  Guarded([this, &files] { OpenFiles(files); })();
}

void TMainForm::Btn_AboutClick() { kvAboutDialog->Show(); }

void TMainForm::LoadDllExports(const std::u16string& FileName, PVirtualNode ModuleNode) {
  // The record is made before loading, so a library that fails to load still has one holding its
  // file name and the reason.
  TModuleInfo& info = FModules.Add(ModuleNode);
  info.FileName = FileName;
  const TLoadOutcome loaded = LoadLibraryForListing(FProcess, FileName);
  // Module is the loaded base, or 0 on failure; the tree's text, grey state, hints, path bar,
  // saving and go to all check it for 0.
  info.Module = loaded.Module;
  info.Failure = loaded.Reason;
  if (loaded.Module == 0) {
    // The node's record stays empty; it shows the file and why, greyed.
    ModuleTree->Model().NodeChanged(ModuleNode);
    return;
  }
  // Ready before the export nodes arrive, so the filter reads them with them.
  info.Demangled = DemangledExportNames(FProcess, loaded.Module);
  // The export nodes are added as children of ModuleNode from the loaded image.
  ListModuleExports(ModuleTree->Tree(), FProcess, loaded.Module, FileName, ModuleNode);
  // The module's own record was filled after its row was shown.
  ModuleTree->Model().NodeChanged(ModuleNode);
}

void TMainForm::Btn_SaveAsmCodeClick() {
  // A root node, or the parent of the export last listed, is what gets saved.
  if (FSelectNode == nullptr) {
    kvMessageBox->MbErrorDlg(u"未选中DLL项目.");
    return;
  }
  // A library that could not be loaded has nothing to save: an empty file
  // written without a word would pass for its report.
  if (const TModuleInfo* info = FModules.Find(FSelectNode); info != nullptr && info->Module == 0) {
    kvMessageBox->MbWarningDlg(u"没有可保存的内容: 此模块未能加载.\n" +
                               EscapeControls(FileNameForDisplay(info->FileName), false));
    return;
  }
  SaveDialog.Filter = QStringLiteral("( TEXT FILE )|*.txt");
  SaveDialog.DefaultExt = QStringLiteral("*.txt");
  SaveDialog.FileName.clear();
  SaveDialog.InitialDir = ExistingFolder(FSettings.SaveFolder());
  // A cancelled dialog leaves the save folder as it was.
  if (!SaveDialog.Execute()) return;
  const std::u16string fileName = FileNameFromQt(SaveDialog.FileName);
  SaveAsmCode(fileName, Ck_Opcode->isChecked());
  // Remembered also after a cancelled save, since SaveAsmCode catches EAbort itself and returns
  // normally.
  if (const QByteArray folder = FolderOf(FileBytes(fileName)); !folder.isEmpty())
    FSettings.SetSaveFolder(folder);
}

// Writes the report of the selected module under a window-modal progress dialog. The range of 0 to
// 1 stands until the first report call sets the real maximum.
void TMainForm::SaveAsmCode(const std::u16string& FileName, bool WithOpcode) {
  QProgressDialog progress(QString::fromUtf16(u"正在保存报告..."), QString::fromUtf16(u"取消"), 0,
                           1, this);
  progress.setWindowTitle(QStringLiteral("Ve-VARezuroz"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(SaveProgressDelay);
  // Without auto reset the dialog is not reset and hidden when the value reaches the maximum.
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
    // The dialog takes an int, so counts above INT32_MAX are clamped.
    progress.setMaximum(static_cast<int>(std::min<std::uint32_t>(total, INT32_MAX)));
    progress.setValue(static_cast<int>(std::min<std::uint32_t>(done, INT32_MAX)));
    // A cancel ends the save by throwing EAbort out of vv::SaveAsmCode.
    if (progress.wasCanceled()) throw EAbort();
  };
  try {
    // The module's file is checked once listed: a changed one fails the save.
    const TModuleInfo* info = FModules.Find(FSelectNode);
    // In the form shown.
    vv::SaveAsmCode(FProcess, ModuleTree->Tree(), FSelectNode, FileName, WithOpcode, report,
                    Ck_Annotate->isChecked(), info != nullptr ? info->Module : 0, 0,
                    Ck_Whole->isChecked() ? ListingForm::Whole : ListingForm::Part);
  } catch (const EAbort&) {
    // The user stopped it: the old file is as it was, and that is all.
  }
}

// Selecting a root only makes it the current module in the path bar and title; the listing stays.
// Selecting an export lists from its address.
void TMainForm::ModuleTreeChange(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return;
  if (data->NodeType == TNodeType::ntRoot) {
    FSelectNode = Node;
    ShowModuleInPathBar(Node);
    UpdateTitle();
    return;
  }
  // A step goes into the history except while a state is being restored or when the export chosen
  // is the one already listed.
  if (!FRestoring && Node != FListedNode) Moved();
  ShowListing(Node, data->Address);
}

// Lists from Address into FListing and the view, then records what is listed and which module it
// is in. On an exception the view shows the lines listed so far, while FListedNode, FListedAddress
// and FListedWhole keep their earlier values.
void TMainForm::ShowListing(PVirtualNode Export, std::uint64_t Address) {
  AsmCodes->Clear();
  FListing.Clear();
  FShownLines.clear();
  FMatches.clear();
  FMatch = -1;
  TStrings shown, withBytes;
  std::vector<std::uint64_t> addresses;
  const ListingForm form = Ck_Whole->isChecked() ? ListingForm::Whole : ListingForm::Part;
  // The whole form leads each instruction line with its address and two
  // spaces; the view shows the address in its gutter.
  const std::size_t prefix =
      form == ListingForm::Whole ? static_cast<std::size_t>(FEdition.AddressDigits) + 2 : 0;
  auto show = [this, &shown, &withBytes, &addresses, prefix] {
    FListing.Set(
        ListingLines(shown, Ck_Opcode->isChecked() ? shown : withBytes, addresses, prefix));
    FShownLines = FListing.DisplayLines(Ck_Demangle->isChecked());
    AsmCodes->SetListing(FShownLines, FListing.Addresses(), FEdition.AddressDigits);
  };
  try {
    // Annotated on request; otherwise the listing as it always was. A
    // listing without bytes is made a second time with them, for the find
    // bar's bytes.
    const TLister lister(FProcess, Ck_Annotate->isChecked(), form);
    // At most kMaxListingLines lines; addresses gets each line's address for the view's gutter and
    // for LineOf and AddressOf.
    lister.List(Address, shown, Ck_Opcode->isChecked(), kMaxListingLines, &addresses);
    if (!Ck_Opcode->isChecked()) lister.List(Address, withBytes, true);
  } catch (...) {
    show();  // the view keeps what was listed before the failure
    throw;
  }
  show();
  FListedNode = Export;
  FListedAddress = Address;
  FListedWhole = form == ListingForm::Whole;
  // The module is the export's parent; for an address with no export, the loaded module holding
  // it, or the module selected before when none does.
  FSelectNode = Export != nullptr ? ModuleTree->Tree().GetParent(Export)
                                  : (ModuleHolding(Address) != nullptr ? ModuleHolding(Address)
                                                                       : FSelectNode);
  if (FSelectNode != nullptr) ShowModuleInPathBar(FSelectNode);
  UpdateTitle();
  // The find runs again from the top, since the old matches are for the lines just replaced.
  if (FindBar->isVisible()) RunFind(false);
  if (Ck_Graph->isChecked()) ShowGraph();
}

void TMainForm::ShowSubListing(std::uint64_t Address) {
  // Not a node of the tree: the selection there goes, so that no export
  // seems to be what is shown.
  {
    // The blocked signals keep clearing the selection from reaching ModuleTreeChange, which would
    // list something else.
    const QSignalBlocker quiet(ModuleTree->selectionModel());
    ModuleTree->clearSelection();
  }
  // The blocked selection model sent no signal, so the tree is repainted by hand.
  ModuleTree->viewport()->update();
  ShowListing(nullptr, Address);
}

void TMainForm::RefreshListing() {
  // Nothing has been listed yet.
  if (FListedAddress == 0) return;
  // The same listing made again: the reader stays where he was.
  const int x = AsmCodes->horizontalScrollBar()->value();
  const int y = AsmCodes->verticalScrollBar()->value();
  const int caret = AsmCodes->CurrentLine();
  ShowListing(FListedNode, FListedAddress);
  QTextCursor cursor(AsmCodes->document()->findBlockByNumber(
      std::min(caret, AsmCodes->LineCount() - 1)));
  AsmCodes->setTextCursor(cursor);
  AsmCodes->verticalScrollBar()->setValue(y);
  AsmCodes->horizontalScrollBar()->setValue(x);
}

PVirtualNode TMainForm::ModuleHolding(std::uint64_t Address) const {
  // An address in no mapped section is in no module.
  if (FProcess.SectionBytesAt(Address) == 0) return nullptr;
  // Images do not overlap: the module with the highest base at or below
  // the address holds it, when it is one of the tree's.
  PVirtualNode best = nullptr;
  std::uint64_t bestBase = 0;
  const TModuleTree& tree = ModuleTree->Tree();
  // Only root nodes are visited. With bases 0x10000000 and 0x20000000, address 0x10001A2B skips
  // the second, whose base lies above it, and gets the first.
  for (PVirtualNode m = tree.GetFirst(); m != nullptr; m = tree.GetNextSibling(m)) {
    const TModuleInfo* info = FModules.Find(m);
    if (info == nullptr || info->Module == 0 || info->Module > Address) continue;
    if (best == nullptr || info->Module > bestBase) {
      best = m;
      bestBase = info->Module;
    }
  }
  return best;
}

TViewState TMainForm::CurrentState() const {
  TViewState state;
  state.Module = FSelectNode;
  state.Export = FListedNode;
  state.Address = FListedAddress;
  state.Whole = FListedWhole;
  state.ScrollX = AsmCodes->horizontalScrollBar()->value();
  state.ScrollY = AsmCodes->verticalScrollBar()->value();
  // The caret as a character position in the document, not a line.
  state.Caret = AsmCodes->textCursor().position();
  state.Filter = Ed_Filter->text();
  return state;
}

void TMainForm::Moved() {
  // Nothing is recorded before anything has been listed or selected.
  if (FListedAddress != 0 || FSelectNode != nullptr) FHistory.Moved(CurrentState());
}

// Brings back a recorded state: filter, listing form, what is listed or selected, then caret and
// scroll.
void TMainForm::Restore(const TViewState& State) {
  FRestoring = true;
  struct Done {
    bool& flag;
    // The flag is cleared on every way out, an exception included.
    ~Done() { flag = false; }
  } done{FRestoring};
  // The filter comes first, so the export to be selected is not hidden by the current one.
  if (Ed_Filter->text() != State.Filter) Ed_Filter->setText(State.Filter);
  if (Ck_Whole->isChecked() != State.Whole) {
    // The form it was listed in, without listing it in the other first.
    const QSignalBlocker quiet(Ck_Whole);
    Ck_Whole->setChecked(State.Whole);
    SaveSwitches();
    // The listed export is forgotten, so that ShowListing below lists it again in the restored
    // form.
    if (State.Export != nullptr && FListedNode == State.Export) FListedNode = nullptr;
  }
  // Taken after the form is set, for the SameListing check of a listing no export names.
  const TViewState now = CurrentState();
  if (State.Export != nullptr) {
    if (ModuleTree->GetFirstSelected() != State.Export) ShowAndSelect(State.Export);
    if (FListedNode != State.Export) ShowListing(State.Export, State.Address);
  } else if (State.Address != 0) {
    if (!now.SameListing(State)) ShowSubListing(State.Address);
  } else if (State.Module != nullptr) {
    FSelectNode = State.Module;
    ShowModuleInPathBar(FSelectNode);
    UpdateTitle();
  }
  QTextCursor cursor(AsmCodes->document());
  // characterCount includes the final paragraph separator, so its value minus one is the last
  // valid position.
  cursor.setPosition(std::clamp(State.Caret, 0, AsmCodes->document()->characterCount() - 1));
  AsmCodes->setTextCursor(cursor);
  AsmCodes->verticalScrollBar()->setValue(State.ScrollY);
  AsmCodes->horizontalScrollBar()->setValue(State.ScrollX);
}

void TMainForm::GoBack() {
  // The current state is passed along with the request; nothing happens when there is no earlier
  // state.
  if (const auto to = FHistory.Back(CurrentState())) Restore(*to);
}

void TMainForm::GoForward() {
  if (const auto to = FHistory.Forward(CurrentState())) Restore(*to);
}

void TMainForm::ShowModuleInPathBar(PVirtualNode Module) {
  // data is used without a null check, so this must be given a node with a record.
  const TModuleNode* data = ModuleTree->GetNodeData(Module);
  // A library that could not be loaded has an empty record: its file then.
  const TModuleInfo* info = FModules.Find(Module);
  PathBar->SetCaption(3, ToQString(data->Text.empty() && info != nullptr && info->Module == 0
                                       ? ExtractModuleName(FileNameForDisplay(info->FileName))
                                       : data->Text));
  // The path bar slot after the 函数个数 label shows the node's Tag.
  PathBar->SetCaption(1, QString::number(data->Tag));
}

void TMainForm::ModuleTreeFreeNode(PVirtualNode Node) {
  if (TModuleNode* data = ModuleTree->GetNodeData(Node)) data->Text = std::u16string();
}

// Export names are shown shortened from their C++ form while the demangle switch is on and a
// demangled name exists; otherwise the stored text is shown.
std::u16string TMainForm::ModuleTreeGetText(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return {};
  if (data->NodeType == TNodeType::ntChild && Ck_Demangle->isChecked()) {
    const std::u16string& demangled = FModules.DemangledOf(ModuleTree->Tree(), Node);
    if (!demangled.empty()) return ShortCppName(demangled);
  }
  if (data->NodeType == TNodeType::ntRoot && data->Text.empty())
    if (const TModuleInfo* info = FModules.Find(Node); info != nullptr && info->Module == 0)
      // A library that could not be loaded: its file, and why.
      return EscapeControls(ExtractModuleName(FileNameForDisplay(info->FileName)), false) +
             u"  (无法加载: " + FailureText(info->Failure) + u")";
  return data->Text;
}

// An export matches the filter by its raw or its demangled name, joined by a line break, whatever
// the demangle switch says.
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
  // An export's hint uses its index among its siblings and its module's record.
  return ExportHint(*data, Node->Index, FModules.Find(ModuleTree->Tree().GetParent(Node)),
                    FModules.DemangledOf(ModuleTree->Tree(), Node), FProcess, FEdition, TextCut);
}

void TMainForm::Ck_DemangleClick() {
  // The tree's texts are asked for again, since ModuleTreeGetText depends on the switch.
  ModuleTree->Model().TextsChanged();
  SaveSwitches();
  // The names in the listing's annotations follow the switch; the listing
  // itself (what copies and saves hold) does not change.
  if (FListing.Empty()) return;
  const int x = AsmCodes->horizontalScrollBar()->value();
  const int y = AsmCodes->verticalScrollBar()->value();
  // The caret's line number is kept and restored after the new lines are set.
  const int caret = AsmCodes->textCursor().blockNumber();
  FShownLines = FListing.DisplayLines(Ck_Demangle->isChecked());
  AsmCodes->SetListing(FShownLines, FListing.Addresses(), FEdition.AddressDigits);
  AsmCodes->setTextCursor(QTextCursor(AsmCodes->document()->findBlockByNumber(caret)));
  AsmCodes->verticalScrollBar()->setValue(y);
  AsmCodes->horizontalScrollBar()->setValue(x);
  // The shown lines changed, so matches are searched again, as is the graph's drawing.
  if (FindBar->isVisible()) RunFind(false);
  if (Ck_Graph->isChecked()) ShowGraph();
}

void TMainForm::Ck_ListingClick() {
  SaveSwitches();
  RefreshListing();
}

// Follows what a double-clicked or activated line names. Its instruction is decoded again, and its
// branch target and then each operand's address are tried in order. The first target that leads
// somewhere wins, trying a line of this listing, an export at that address, an import slot, then
// any mapped section. Only when decoding fails or no target leads anywhere is the line's
// annotation tried.
void TMainForm::AsmCodesLineActivated(int Line) {
  const std::uint64_t at = AsmCodes->AddressOf(Line);
  const TListingLine* line =
      Line >= 0 && static_cast<std::size_t>(Line) < FListing.Lines().size()
          ? &FListing.Lines()[static_cast<std::size_t>(Line)]
          : nullptr;
  if (at != 0) {
    // What the instruction names, decoded again with its operands: where
    // it branches, then the addresses its operands form, in their order.
    DecodedInstruction instruction;
    const InstructionSet& set = FDecoders.At(at);
    // Reads at most the instruction set's longest instruction.
    const ByteView bytes = FProcess.Memory().readUpTo(at, set.MaxLength());
    if (set.Decode(bytes, at, at, false, true, instruction) > 0) {
      std::vector<std::uint64_t> targets;
      if (instruction.Target) targets.push_back(*instruction.Target);
      for (std::size_t i = 0; i < instruction.OperandCount; ++i)
        targets.push_back(instruction.Operands[i].address);
      for (const std::uint64_t target : targets) {
        // An address of 0 is no target and the next one is tried.
        if (target == 0) continue;
        if (const int to = AsmCodes->LineOf(target); to >= 0) {
          Moved();
          AsmCodes->GoToLine(to, true);
          return;
        }
        // The current module's exports are searched first.
        if (const PVirtualNode node = FindExportAt(ModuleTree->Tree(), target, FSelectNode)) {
          GoToExport(node);
          return;
        }
        if (const auto slot = FProcess.ImportAt(target)) {
          // Through an import slot: the export it names, when that library
          // is open; never the slot's own bytes as code.
          const TLineTarget named{AnsiToUnicode(slot->library), AnsiToUnicode(slot->function)};
          const PVirtualNode node =
              slot->function.empty() ? nullptr : FindExportNode(ModuleTree->Tree(), named);
          // A slot whose export is not in the tree ends the activation here: no later target and
          // no annotation is tried.
          if (node == nullptr) return;
          GoToExport(node);
          return;
        }
        // Code no export names, or data: listed from there.
        if (FProcess.SectionBytesAt(target) != 0) {
          Moved();
          ShowSubListing(target);
          return;
        }
      }
    }
  }
  // What the annotation names, as the report writes it.
  if (line == nullptr) return;
  const auto target = TargetOfLine(line->Report);
  if (!target) return;
  const PVirtualNode node = FindExportNode(ModuleTree->Tree(), *target);
  // Nothing happens when the annotation names the export already listed.
  if (node == nullptr || node == FListedNode) return;
  GoToExport(node);
}

void TMainForm::GoTo1Click() {
  std::u16string text;
  // A cancelled prompt does nothing.
  if (!InputQuery(u"转到", u"地址, +RVA 或 #序号:", text)) return;
  GoToText(text);
}

void TMainForm::GoToText(const std::u16string& Text) {
  const auto to = ParseGoTo(Text);
  if (!to) {
    kvMessageBox->MbWarningDlg(u"无法识别的地址: " + EscapeControls(Text.substr(0, 64), false) +
                               u"\n请输入地址 (如 10001A2B), +RVA (如 +1A2B) 或 #序号 (如 #12).");
    return;
  }
  const TModuleInfo* module = FModules.Find(FSelectNode);
  // An RVA or ordinal needs a loaded module to be selected; a plain address does not.
  if (to->kind != TGoTo::Kind::Address && (module == nullptr || module->Module == 0)) {
    kvMessageBox->MbWarningDlg(u"未选中DLL项目.");
    return;
  }
  std::uint64_t address = to->value;
  // "+1A2B" in a module based at 0x10000000 gives 0x10001A2B.
  if (to->kind == TGoTo::Kind::Rva) address = module->Module + to->value;
  if (to->kind == TGoTo::Kind::Ordinal) {
    // A result of 0 means the module has no export with that ordinal.
    address = FProcess.GetProcAddressByOrdinal(module->Module, static_cast<std::uint32_t>(to->value));
    if (address == 0) {
      kvMessageBox->MbWarningDlg(u"此模块没有序号为 " + Utf8ToUtf16(std::to_string(to->value)) +
                                 u" 的导出函数.");
      return;
    }
  }
  if (!GoToAddress(address))
    kvMessageBox->MbWarningDlg(u"地址 " + HexAddress(address, FEdition.AddressDigits) +
                               u" 不在已加载的模块中.");
}

// Tries a line of this listing, then an export at the address, then any mapped section. False only
// when the address is in no section, and then nothing changes.
bool TMainForm::GoToAddress(std::uint64_t Address) {
  if (const int line = AsmCodes->LineOf(Address); line >= 0) {
    Moved();
    AsmCodes->GoToLine(line, true);
    return true;
  }
  if (const PVirtualNode node = FindExportAt(ModuleTree->Tree(), Address, FSelectNode)) {
    GoToExport(node);
    return true;
  }
  if (FProcess.SectionBytesAt(Address) == 0) return false;
  Moved();
  ShowSubListing(Address);
  return true;
}

// Each time the switch is turned on the splitter is divided equally: a width of 801 gives 400 and
// 401.
void TMainForm::Ck_GraphClick() {
  SaveSwitches();
  GraphView->setVisible(Ck_Graph->isChecked());
  if (!Ck_Graph->isChecked()) {
    GraphView->Clear();
    return;
  }
  // Half the room for each, the first time.
  const int room = CodeSplitter->width();
  CodeSplitter->setSizes({room / 2, room - room / 2});
  ShowGraph();
}

// Always walks the whole function from where the listing starts, even when the listing shows only
// part of it, and selects the caret's address in the drawing.
void TMainForm::ShowGraph() {
  if (FListedAddress == 0) {
    GraphView->Clear();
    return;
  }
  // The whole function at the listing's start, whichever form the listing
  // has: the walker's blocks and edges.
  FunctionGraph function;
  TLister(FProcess, Ck_Annotate->isChecked(), ListingForm::Whole)
      .WalkFunction(FListedAddress, function);
  TFlowGraph graph =
      FunctionFlowGraph(function, FEdition.AddressDigits, Ck_Demangle->isChecked());
  if (graph.Blocks.empty()) {
    GraphView->ShowMessage(QString::fromUtf16(u"此处没有可绘制的代码."));
    return;
  }
  GraphView->SetGraph(std::move(graph));
  if (const std::uint64_t at = AsmCodes->AddressOf(AsmCodes->CurrentLine())) GraphView->SelectAddress(at);
}

void TMainForm::ExportGraph(bool Svg) {
  if (!GraphView->HasDrawing()) return;
  SaveDialog.Filter = Svg ? QStringLiteral("SVG|*.svg") : QStringLiteral("PNG|*.png");
  SaveDialog.DefaultExt = Svg ? QStringLiteral("*.svg") : QStringLiteral("*.png");
  SaveDialog.FileName.clear();
  // The save dialog is shared with the report save, so every field it uses is set again here.
  SaveDialog.MultiSelect = false;
  SaveDialog.InitialDir = ExistingFolder(FSettings.SaveFolder());
  if (!SaveDialog.Execute()) return;
  const bool written =
      Svg ? GraphView->ExportSvg(SaveDialog.FileName) : GraphView->ExportPng(SaveDialog.FileName);
  if (!written)
    kvMessageBox->MbErrorDlg(u"无法写入文件: " +
                             EscapeControls(FileNameForDisplay(FileNameFromQt(SaveDialog.FileName)), false));
}

void TMainForm::FindOpen() {
  // The word under the caret, or the selection, is what a reader looks for.
  const QString selected = AsmCodes->textCursor().selectedText();
  // Qt writes line breaks in selectedText as U+2029, so a selection of several lines, or one of
  // 200 characters or more, leaves the query as it was.
  if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) &&
      selected.size() < 200)
    FindBar->Field()->setText(selected);
  FindBar->Open();
  RunFind(true);
}

void TMainForm::RunFind(bool fromCaret) {
  FMatches = FListing.Find(FindBar->Query(), FindBar->Bytes(), FShownLines);
  FMatch = -1;
  if (!FMatches.empty()) {
    // The first match from the caret on.
    const int caret = fromCaret ? AsmCodes->CurrentLine() : 0;
    FMatch = 0;
    for (std::size_t i = 0; i < FMatches.size(); ++i)
      if (FMatches[i].line >= caret) {
        FMatch = static_cast<int>(i);
        break;
      }
  }
  ShowMatch();
}

void TMainForm::ShowMatch() {
  FindBar->SetCount(FMatch, static_cast<int>(FMatches.size()));
  AsmCodes->SetMatches(FMatches, FMatch);
  // FMatch is -1 only when there are no matches; the count is shown and nothing moves.
  if (FMatch < 0) return;
  const TSynEdit::Match& m = FMatches[static_cast<std::size_t>(FMatch)];
  const QTextBlock block = AsmCodes->document()->findBlockByNumber(m.line);
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + m.start);
  AsmCodes->setTextCursor(cursor);
  AsmCodes->ensureCursorVisible();
  // Set again after scrolling, so the highlighting covers the lines now in view.
  AsmCodes->SetMatches(FMatches, FMatch);  // in sight now
}

void TMainForm::FindNext() {
  // With the bar closed or its query empty, F3 opens the bar instead of moving.
  if (!FindBar->isVisible() || FindBar->Query().isEmpty()) {
    FindOpen();
    return;
  }
  if (FMatches.empty()) return;
  // Wraps around: with 3 matches, the next after match 2 is match 0.
  FMatch = (FMatch + 1) % static_cast<int>(FMatches.size());
  ShowMatch();
}

void TMainForm::FindPrevious() {
  if (!FindBar->isVisible() || FindBar->Query().isEmpty()) {
    FindOpen();
    return;
  }
  if (FMatches.empty()) return;
  const int n = static_cast<int>(FMatches.size());
  // Wraps back: from match 0 of 3, (0 - 1 + 3) % 3 gives match 2.
  FMatch = (FMatch - 1 + n) % n;
  ShowMatch();
}

void TMainForm::GoToExport(PVirtualNode Node) {
  // The step is recorded before the flag is set, so it is recorded only once.
  Moved();
  // One step in the history, however many selections it takes (a filter
  // that hid the export goes first).
  FRestoring = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{FRestoring};
  ShowAndSelect(Node);
  // The selection above may already have listed the export through ModuleTreeChange; it is listed
  // here only when it was not.
  if (FListedNode != Node) ShowListing(Node, ModuleTree->GetNodeData(Node)->Address);
}

// Expands the node's parent and selects the node, clearing the filter and trying again when the
// node could not be selected while the filter is set.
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

void TMainForm::Ed_FilterChange() {
  ModuleTree->SetFilterText(Ed_Filter->text());
  ShowFilterCount();
}

void TMainForm::ShowFilterCount() {
  const TTreeFilterModel& filter = ModuleTree->Filter();
  // How many nodes match out of how many children the filter looked at.
  Ed_Filter->SetCount(filter.Matches(), filter.Children());
}

int TMainForm::ModuleTreeGetImageIndex(PVirtualNode Node) {
  const TModuleNode* data = ModuleTree->GetNodeData(Node);
  if (data == nullptr) return -1;
  // The indices are those of Icon_16: 0 the library, 1 the code.
  return data->NodeType == TNodeType::ntRoot ? 0 : 1;
}

void TMainForm::Copy1Click() {
  // Goes through OnCopyText, so a copy of several lines holds their report text.
  if (AsmCodes->textCursor().hasSelection()) ClipboardSetText(AsmCodes->OnCopyText());
}

void TMainForm::SelectALL1Click() { AsmCodes->selectAll(); }

// FListedNode and FListedAddress are kept, so a later switch toggle lists the same place again
// through RefreshListing.
void TMainForm::Clear1Click() {
  AsmCodes->Clear();
  FListing.Clear();
  FShownLines.clear();
  FMatches.clear();
  GraphView->Clear();
}

void TMainForm::Copy2Click() {
  // The text shown: the readable C++ name while the tree shows them; with
  // Shift held, the whole of it (return type, access and all).
  const PVirtualNode node = ModuleTree->GetFirstSelected();
  const TModuleNode* data = ModuleTree->GetNodeData(node);
  if (data == nullptr) return;
  if (data->NodeType == TNodeType::ntRoot) {
    // The file's name, also for a library that could not be loaded.
    const TModuleInfo* info = FModules.Find(node);
    // A root with empty text but a record gives its file's name, loaded or not.
    ClipboardSetText(ToQString(data->Text.empty() && info != nullptr
                                   ? ExtractModuleName(FileNameForDisplay(info->FileName))
                                   : data->Text));
    return;
  }
  const std::u16string& demangled = FModules.DemangledOf(ModuleTree->Tree(), node);
  const bool whole = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
  // Shift copies the full demangled name only while the demangle switch is on and one exists;
  // otherwise the text the tree shows is copied.
  if (whole && Ck_Demangle->isChecked() && !demangled.empty())
    ClipboardSetText(ToQString(demangled));
  else
    ClipboardSetText(ToQString(ModuleTreeGetText(node)));
}

}  // namespace vv
