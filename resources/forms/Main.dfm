object MainForm: TComponent
  object kvMessageBox: TkvMessageBox
    MbType = mbtOk
    ShowHelpButton = False
    MbHandle = 0
    MessageLanguage = MlChinese
    About = '关于.'
  end
end
