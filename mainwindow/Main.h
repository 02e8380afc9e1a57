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
#include "mainwindow/FormSettings.h"
#include "mainwindow/ModuleDetails.h"
#include "platform/classes/Component.h"
#include "platform/loader/Process.h"
#include "platform/views/CodeEditor.h"
#include "platform/views/FilterEdit.h"
#include "platform/views/ImageList.h"
#include "platform/views/PathBar.h"
#include "platform/views/Splitter.h"
#include "platform/views/ToolBar.h"
#include "platform/views/VirtualTree.h"
#include "platform/winapi/FileDialogs.h"

class QAction;
class QCheckBox;
class QMenu;
class QToolButton;

namespace vv {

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
  TSplitter* RzSplitter1 = nullptr;
  QWidget* TreePane = nullptr;  // the filter field above the tree
  TFilterEdit* Ed_Filter = nullptr;
  TVirtualStringTree* ModuleTree = nullptr;
  TSynEdit* AsmCodes = nullptr;
  TPathBar* PathBar = nullptr;
  QMenu* PM_AsmCodes = nullptr;
  QAction* Copy1 = nullptr;
  QAction* SelectALL1 = nullptr;
  QAction* Clear1 = nullptr;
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
  // Selects the export an annotated line names, remembering where the user
  // was; GoBack returns there.
  void AsmCodesLineActivated(int Line);
  void GoBack();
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
  const TModuleTable& Modules() const { return FModules; }
  // The emulated process the window's libraries are mapped in.
  const vv::Process& Process() const { return FProcess; }

  // How long a save runs before it shows its progress, in milliseconds.
  int SaveProgressDelay = 500;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateLayout();
  void CreateShortcuts();
  void RestoreSettings();
  void ShowModuleInPathBar(PVirtualNode Module);
  void ShowFilterCount();
  void ShowAndSelect(PVirtualNode Node);

  const TEdition& FEdition;
  vv::Process FProcess;  // of the edition's kind, for as long as the window lives
  PVirtualNode FSelectNode = nullptr;
  PVirtualNode FListedNode = nullptr;      // the export whose listing is shown
  std::vector<PVirtualNode> FBackHistory;  // exports left by following a line
  TModuleTable FModules;
  TFormSettings FSettings;
  bool shown_ = false;
  bool placed_ = false;  // the geometry came from the settings
};

extern TMainForm* MainForm;

}  // namespace vv
