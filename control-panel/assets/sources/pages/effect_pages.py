#!/usr/bin/env python3
"""Writes the effect page documents into Skin/Veltrane: the equaliser pages of every output endpoint.

Run from anywhere: python3 effect_pages.py. The documents are checked in; rerun after a change
here. The page frame (title, "MainContent", "WarningContent", "GreyMainContent") is the endpoint
pages' own.
"""
from endpoint_pages import page, indent, write

# --- equaliser pages --------------------------------------------------------------------------
BANDS = [('Hz30', 'Text30', '30'), ('Hz60', 'Text60', '60'), ('Hz120', 'Text120', '120'),
         ('Hz250', 'Text250', '250'), ('Hz500', 'Text500', '500'), ('Hz1K', 'Text1K', '1K'),
         ('Hz2K', 'Text2K', '2K'), ('Hz4K', 'Text4K', '4K'), ('Hz8K', 'Text8K', '8K'),
         ('Hz16K', 'Text16K', '16K')]
PRESETS = ['Dance', 'Rap', 'Metal', 'Jazz', 'SoftRock', 'Rock', 'Live', 'Treble', 'Bass', 'Classic',
           'Vocal', 'Default', 'UserDefine']
SLIDER_TOP, SLIDER_HEIGHT = 96, 200
BANDS_LEFT, BAND_PITCH = 80, 44


def eq_page(name):
    lines = [
        '<CheckBox Name="BtnEnableEQ" Style="Check" Left="24" Top="58"/>',
        '<TextBlock Name="BtnEnableEQ_Text" Style="Label" Left="50" Top="59" Width="200" Height="18" Text="ml_EQ_Enable"/>',
        '<TextBlock Name="EQ_Logo" Style="Logo" Left="610" Top="18" Width="92" Height="22" Text="10-BAND EQ"/>',
        # the scale beside the sliders: +20 at the top, 0 in the middle, -20 at the bottom
        f'<TextBlock Name="Text+20" Style="Small" Left="24" Top="{SLIDER_TOP}" Width="32" Height="14" Text="+20" Text.HorizontalAlignment="Right"/>',
        f'<TextBlock Name="Text0" Style="Small" Left="24" Top="{SLIDER_TOP + SLIDER_HEIGHT // 2 - 7}" Width="32" Height="14" Text="0" Text.HorizontalAlignment="Right"/>',
        f'<TextBlock Name="Text-20" Style="Small" Left="24" Top="{SLIDER_TOP + SLIDER_HEIGHT - 14}" Width="32" Height="14" Text="-20" Text.HorizontalAlignment="Right"/>',
        f'<TextBlock Name="TextDB1" Style="Small" Left="58" Top="{SLIDER_TOP}" Width="18" Height="14" Text="dB"/>',
        f'<TextBlock Name="TextDB2" Style="Small" Left="58" Top="{SLIDER_TOP + SLIDER_HEIGHT // 2 - 7}" Width="18" Height="14" Text="dB"/>',
        f'<TextBlock Name="TextDB3" Style="Small" Left="58" Top="{SLIDER_TOP + SLIDER_HEIGHT - 14}" Width="18" Height="14" Text="dB"/>',
    ]
    for i, (slider, text, label) in enumerate(BANDS):
        x = BANDS_LEFT + i * BAND_PITCH
        lines += [
            f'<Slider Name="{slider}" Style="Vertical" Left="{x + 15}" Top="{SLIDER_TOP}" Width="14" Height="{SLIDER_HEIGHT}" Minimum="-20" Maximum="20" SmallChange="1" Tooltip.Show="True"/>',
            f'<TextBlock Name="{text}" Style="Small" Left="{x}" Top="{SLIDER_TOP + SLIDER_HEIGHT + 6}" Width="{BAND_PITCH}" Height="14" Text="{label}" Text.HorizontalAlignment="Center"/>',
        ]
    lines.append(f'<TextBlock Name="TextHz" Style="Small" Left="24" Top="{SLIDER_TOP + SLIDER_HEIGHT + 6}" Width="32" Height="14" Text="Hz" Text.HorizontalAlignment="Right"/>')
    # the presets: one group of choices in two columns right of the sliders
    for i, preset in enumerate(PRESETS):
        x, y = 540 + (i % 2) * 88, 76 + (i // 2) * 32
        lines.append(f'<RadioButton Name="Btn{preset}" Style="Choice" GroupName="EQPreset" Left="{x}" Top="{y}" Width="80" Height="26" Text="ml_EQ_Preset_{preset}"/>')
    # the user presets along the bottom
    lines += [
        '<TextBlock Name="EQProfileTB" Style="Label" Left="24" Top="362" Width="120" Height="16" Text="ml_EQ_UserPresets"/>',
        '<TextBox Name="EQProfileName" Left="24" Top="384" Width="180" Height="24" MaxLength="255" InputHintText="ml_SpeakerEQ_ProfileName_Prompt"/>',
        '<Button Name="BtnSave" Style="PushButton" Left="212" Top="382" Width="80" Height="28" Text="ml_EQ_Save"/>',
        '<ComboBox Name="EQProfileList" Style="Wide" Left="320" Top="384" Width="200" Label.Width="164" Dropbutton.Left="176" Droplist.Width="200"/>',
        '<Button Name="BtnDelete" Style="PushButton" Left="528" Top="382" Width="80" Height="28" Text="ml_EQ_Delete"/>',
    ]
    return page(name, 'ml_EQ_Title', indent(lines, 4))


EQ_PAGES = ['SpeakerEQ', 'DesktopSpeakerEQ', 'SpeakerQuarterEQ', 'HeadPhoneEQ', 'FrontHeadPhoneEQ', 'SPDIFOutEQ',
            'HeadsetEQ']

if __name__ == '__main__':
    for n in EQ_PAGES:
        write(n, eq_page(n).replace('endpoint_pages.py', 'effect_pages.py', 1))
