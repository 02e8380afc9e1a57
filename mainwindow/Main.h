#pragma once
// The main window: tool bar, module tree, code view, path bar and popup
// menus, and the commands behind them.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "inspect/Edition.h"
#include "inspect/ModuleTree.h"
#include "kvpack/KvDialogs.h"
#include "mainwindow/Decoders.h"
#include "mainwindow/FormSettings.h"
#include "mainwindow/ListingDocument.h"
#include "mainwindow/ModuleDetails.h"
#include "mainwindow/ViewHistory.h"
#include "platform/classes/Component.h"
#include "platform/loader/Process.h"
#include "platform/views/CodeEditor.h"
#include "platform/views/FilterEdit.h"
#include "platform/views/FindBar.h"
#include "platform/views/GraphView.h"
#include "platform/views/ImageList.h"
#include "platform/views/PathBar.h"
#include "platform/views/Splitter.h"
#include "platform/views/ToolBar.h"
#include "platform/views/VirtualTree.h"
#include "platform/winapi/FileDialogs.h"

class QAction;
class QCheckBox;
class QMenu;
class QSplitter;
class QToolButton;

namespace vv {

class InstructionSet;

// The tree control over the module tree's nodes.
using TVirtualStringTree = TVirtualStringTreeOf<TModuleNode>;

class TMainForm : public QWidget {
 public:
  // The window of one edition: the 32-bit one unless told otherwise.
  explicit TMainForm(QWidget* parent = nullptr, const TEdition& Edition = kEdition32);
  ~TMainForm() override;

  // Components, created from the window's layout and form file.
  TImageList Icon_16{16, 16};
  TImageList Icon_32{32, 32};
  TToolBar* Toolbar = nullptr;
  QToolButton* Btn_OpenDLL = nullptr;
  QToolButton* Btn_Save = nullptr;
  QToolButton* Btn_About = nullptr;
  QCheckBox* Ck_Opcode = nullptr;
  QCheckBox* Ck_Demangle = nullptr;  // readable C++ names in the tree
  QCheckBox* Ck_Annotate = nullptr;  // listings name what the code refers to
  QCheckBox* Ck_Whole = nullptr;     // listings of whole functions, with their addresses
  QCheckBox* Ck_Graph = nullptr;     // the listed function's graph beside the listing
  TSplitter* RzSplitter1 = nullptr;
  QWidget* TreePane = nullptr;  // the filter field above the tree
  TFilterEdit* Ed_Filter = nullptr;
  TVirtualStringTree* ModuleTree = nullptr;
  QWidget* CodePane = nullptr;  // the find bar over the code view
  TFindBar* FindBar = nullptr;
  TSynEdit* AsmCodes = nullptr;
  QSplitter* CodeSplitter = nullptr;  // the listing and its graph
  TGraphView* GraphView = nullptr;
  QMenu* PM_Graph = nullptr;
  QAction* ExportSvg1 = nullptr;
  QAction* ExportPng1 = nullptr;
  TPathBar* PathBar = nullptr;
  QMenu* PM_AsmCodes = nullptr;
  QAction* Copy1 = nullptr;
  QAction* SelectALL1 = nullptr;
  QAction* Clear1 = nullptr;
  QAction* Find1 = nullptr;
  QAction* GoTo1 = nullptr;
  QAction* Back1 = nullptr;
  QAction* Forward1 = nullptr;
  QMenu* PM_ModuleTree = nullptr;
  QAction* Copy2 = nullptr;
  QAction* S1 = nullptr;
  TFileDialog OpenDialog{this, TFileDialog::Open};
  TFileDialog SaveDialog{this, TFileDialog::Save};
  TComponent* Components = nullptr;  // owner of the non-visual components
  TkvMessageBox* kvMessageBox = nullptr;
  TkvAboutDialog* kvAboutDialog = nullptr;

  // Event handlers.
  void FormShow();
  void Btn_OpenDllClick();
  void Btn_SaveAsmCodeClick();
  void Btn_AboutClick();
  void ModuleTreeChange(PVirtualNode Node);
  void ModuleTreeFreeNode(PVirtualNode Node);
  std::u16string ModuleTreeGetText(PVirtualNode Node);
  std::u16string ModuleTreeGetFilterText(PVirtualNode Node);
  std::u16string ModuleTreeGetHint(PVirtualNode Node, bool TextCut);
  int ModuleTreeGetImageIndex(PVirtualNode Node);
  void Ck_DemangleClick();
  // A switch of the listing's form changed: the listing shown is made again.
  void Ck_ListingClick();
  // Follows what a line's instruction names: a line of this listing, an
  // export, another address of a loaded module. GoBack and GoForward walk
  // the places left.
  void AsmCodesLineActivated(int Line);
  void GoBack();
  void GoForward();
  // Asks for an address, "+RVA" or "#ordinal" and goes there.
  void GoTo1Click();
  void GoToText(const std::u16string& Text);
  void Ck_GraphClick();
  void ShowGraph();
  void ExportGraph(bool Svg);
  void FindOpen();
  void FindNext();
  void FindPrevious();
  void Ed_FilterChange();
  void Copy1Click();
  void SelectALL1Click();
  void Clear1Click();
  void Copy2Click();

  void LoadDllExports(const std::u16string& FileName, PVirtualNode ModuleNode);
  void SaveAsmCode(const std::u16string& FileName, bool WithOpcode);

  // Opens files as the open command opens the one its dialog gives, the
  // 64-bit warning included: files named on the command line or dropped on
  // the window.
  void OpenFiles(const std::vector<std::u16string>& FileNames);
  void OpenFile(const std::u16string& FileName);

  PVirtualNode SelectNode() const { return FSelectNode; }
  PVirtualNode ListedNode() const { return FListedNode; }
  // Where the listing shown starts; 0 when none is shown.
  std::uint64_t ListedAddress() const { return FListedAddress; }
  const TListingDocument& Listing() const { return FListing; }
  TViewState CurrentState() const;
  const TModuleTable& Modules() const { return FModules; }
  // The emulated process the window's libraries are mapped in.
  const vv::Process& Process() const { return FProcess; }

  // How long a save runs before it shows its progress, in milliseconds.
  int SaveProgressDelay = 500;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateLayout();
  void CreateShortcuts();
  void RestoreSettings();
  void ShowModuleInPathBar(PVirtualNode Module);
  void ShowFilterCount();
  void ShowAndSelect(PVirtualNode Node);
  void GoToExport(PVirtualNode Node);
  // Lists the code at Address in the view, as the export node's listing
  // (null: a listing from an address).
  void ShowListing(PVirtualNode Export, std::uint64_t Address);
  void ShowSubListing(std::uint64_t Address);
  void RefreshListing();
  void UpdateTitle();
  void Moved();
  void Restore(const TViewState& State);
  bool GoToAddress(std::uint64_t Address);
  PVirtualNode ModuleHolding(std::uint64_t Address) const;
  void RunFind(bool fromCaret);
  void ShowMatch();
  void SaveSwitches();

  const TEdition& FEdition;
  vv::Process FProcess;  // of the edition's kind, for as long as the window lives
  PVirtualNode FSelectNode = nullptr;
  PVirtualNode FListedNode = nullptr;  // the export whose listing is shown
  std::uint64_t FListedAddress = 0;    // where the listing shown starts
  bool FListedWhole = false;           // in the whole form
  TListingDocument FListing;
  QStringList FShownLines;  // the listing as the view shows it
  TViewHistory FHistory;
  bool FRestoring = false;  // a step through the history: no move of its own
  std::vector<TSynEdit::Match> FMatches;
  int FMatch = -1;
  TDecoders FDecoders;  // for what a line's operands name, and the graph
  QString FCaption;
  TModuleTable FModules;
  TFormSettings FSettings;
  bool shown_ = false;
  bool placed_ = false;  // the geometry came from the settings
};

extern TMainForm* MainForm;

}  // namespace vv
