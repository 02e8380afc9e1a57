#!/usr/bin/env python3
# Writes Main.dfm, the main window's form file: the stored values of its
# non-visual components, the about dialog's sound included as "Data" (the
# bytes of ../sounds/about.wav in hexadecimal), exactly as the program's form
# writer stores them (the about test compares the two). Run from this folder.
TEXT = [
    '软件:  Ve-VARezuroz',
    '版本:  1.0.0.1',
    '作者:  Ve-VARezuroz 开发组',
    '版权所有(C):  Ve-VARezuroz 开发组 2026',
    'QQ:  00000 ',
    'E-Mail:  team@vevarezuroz.example',
    '网站:  vevarezuroz.example',
]

with open('../sounds/about.wav', 'rb') as f:
    data = f.read().hex().upper()

lines = [
    'object MainForm: TComponent',
    '  object kvMessageBox: TkvMessageBox',
    '    MbType = mbtOk',
    '    ShowHelpButton = False',
    '    MbHandle = 0',
    '    MessageLanguage = MlChinese',
    "    About = '关于.'",
    '  end',
    '  object kvAboutDialog: TkvAboutDialog',
    "    About = '关于...'",
    "    Caption = '关于...'",
    '    Text = (',
] + ["      '%s'" % t for t in TEXT[:-1]] + ["      '%s')" % TEXT[-1]] + [
    '    Options = [aoWebLink]',
    "    LinkTitle = 'Ve-VARezuroz 网站'",
    "    LinkWeb = 'https://vevarezuroz.example/'",
    '    Color = 16777215',
    '    LinkFontColor = 16749092',
    '    LinkEnterFontColor = 9181951',
    '    Height = 158',
    '    Width = 268',
    '    TextFont.Charset = DEFAULT_CHARSET',
    '    TextFont.Color = 0',
    '    TextFont.Height = -11',
    "    TextFont.Name = 'Tahoma'",
    '    TextFont.Style = []',
    '    WavePlay = True',
    '    GifImage = False',
    '    Data = {',
] + ['      ' + data[i:i + 64] for i in range(0, len(data), 64)]
lines[-1] += '}'
lines += ['  end', 'end']
with open('Main.dfm', 'w', encoding='utf-8') as f:
    f.write('\n'.join(lines) + '\n')
