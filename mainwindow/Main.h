#pragma once
// The main window: tool bar, module tree, code view, path bar and popup
// menus, and the commands behind them.

#include <QWidget>
#include <string>

#include "inspect/Edition.h"
#include "inspect/ModuleTree.h"
#include "kvpack/KvDialogs.h"
#include "platform/ui/CodeEditor.h"
#include "platform/ui/Component.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/PathBar.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/ToolBar.h"
#include "platform/ui/VirtualTree.h"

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
  TSplitter* RzSplitter1 = nullptr;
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
  int ModuleTreeGetImageIndex(PVirtualNode Node);
  void Copy1Click();
  void SelectALL1Click();
  void Clear1Click();
  void Copy2Click();

  void LoadDllExports(const std::u16string& FileName, PVirtualNode ModuleNode);
  void SaveAsmCode(const std::u16string& FileName, bool WithOpcode);

  PVirtualNode SelectNode() const { return FSelectNode; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateLayout();
  void ShowModuleInPathBar(PVirtualNode Module);

  const TEdition& FEdition;
  PVirtualNode FSelectNode = nullptr;
  bool shown_ = false;
};

extern TMainForm* MainForm;

}  // namespace vv
