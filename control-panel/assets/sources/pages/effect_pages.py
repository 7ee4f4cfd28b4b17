#!/usr/bin/env python3
"""Writes the effect page documents into Skin/Veltrane: the equaliser and virtual speaker room pages of every output endpoint.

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
# Pressed while checked, the user-preset button applies the preset chosen in the list again.
REPEAT_PRESETS = {'UserDefine'}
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
        repeat = ' RepeatClick="True"' if preset in REPEAT_PRESETS else ''
        lines.append(f'<RadioButton Name="Btn{preset}" Style="Choice" GroupName="EQPreset"{repeat} Left="{x}" Top="{y}" Width="80" Height="26" Text="ml_EQ_Preset_{preset}"/>')
    # the user presets along the bottom
    lines += [
        '<TextBlock Name="EQProfileTB" Style="Label" Left="24" Top="362" Width="180" Height="16" Text="ml_EQ_UserPresets"/>',
        '<TextBox Name="EQProfileName" Left="24" Top="384" Width="180" Height="24" MaxLength="255" InputHintText="ml_SpeakerEQ_ProfileName_Prompt"/>',
        '<Button Name="BtnSave" Style="PushButton" Left="212" Top="382" Width="80" Height="28" Text="ml_EQ_Save"/>',
        '<ComboBox Name="EQProfileList" Style="Wide" Left="320" Top="384" Width="200" Label.Width="164" Dropbutton.Left="176" Droplist.Width="200"/>',
        '<Button Name="BtnDelete" Style="PushButton" Left="528" Top="382" Width="80" Height="28" Text="ml_EQ_Delete"/>',
    ]
    return page(name, 'ml_EQ_Title', indent(lines, 4))


EQ_PAGES = ['SpeakerEQ', 'DesktopSpeakerEQ', 'SpeakerQuarterEQ', 'HeadPhoneEQ', 'FrontHeadPhoneEQ', 'SPDIFOutEQ',
            'HeadsetEQ']

# --- virtual speaker room pages ---------------------------------------------------------------
# The panel's speakers in its attribute names, with the speaker names of the dictionaries.
ROOM_SPEAKERS = [('C', 'ml_Setting_Center'), ('L', 'ml_Setting_FrontLeft'), ('Lb', 'ml_Setting_BackLeft'),
                 ('Ls', 'ml_Setting_SideLeft'), ('R', 'ml_Setting_FrontRight'), ('Rb', 'ml_Setting_BackRight'),
                 ('Rs', 'ml_Setting_SideRight'), ('Sw', 'ml_Setting_Woofer')]
# The level rows, in the page's order, with their names' prefix and their speaker's name.
LEVEL_ROWS = [('LF', 'ml_Setting_FrontLeft'), ('RF', 'ml_Setting_FrontRight'), ('C', 'ml_Setting_Center'),
              ('W', 'ml_Setting_Woofer'), ('LB', 'ml_Setting_BackLeft'), ('RB', 'ml_Setting_BackRight'),
              ('LS', 'ml_Setting_SideLeft'), ('RS', 'ml_Setting_SideRight')]
MODES = [('Manual', 'ml_Virtual_Manual'), ('Clockwise', 'ml_Virtual_Clockwise'),
         ('CounterClockwise', 'ml_Virtual_CounterClockwise'), ('WiseArround', 'ml_Virtual_WiseArround')]
# Pressed while its rotation runs, a turning button stops it.
REPEAT_MODES = {'Clockwise', 'CounterClockwise'}
ROOM_LEFT, ROOM_TOP, ROOM_SIZE = 24, 92, 320
SIDE_LEFT = 376


def virtual_page(name):
    panel = [f'<PanelVS Name="PanelVSRoom" Left="{ROOM_LEFT}" Top="{ROOM_TOP}" Width="{ROOM_SIZE}" Height="{ROOM_SIZE}"',
             '         Image.Bg="images\\vs_room.png" Image.Head="images\\vs_head.png"']
    for key, text in ROOM_SPEAKERS:
        panel.append(f'         Image.{key}="images\\vs_speaker_{key}.png" Tooltip.{key}="{text}"')
    panel[-1] += '/>'
    lines = [
        '<CheckBox Name="BtnEnableSpeakerVirtual" Style="Check" Left="24" Top="58"/>',
        '<TextBlock Name="BtnEnableSpeakerVirtual_Text" Style="Label" Left="50" Top="59" Width="260" Height="18" Text="ml_Virtual_Enable"/>',
        '<TextBlock Name="RKT_Logo" Style="Logo" Left="590" Top="18" Width="112" Height="22" Text="SPEAKER ROOM"/>',
        *panel,
        f'<TextBlock Name="RoomHint" Style="Small" Left="{ROOM_LEFT}" Top="{ROOM_TOP + ROOM_SIZE + 2}" Width="{ROOM_SIZE}" Height="14" Text="ml_Virtual_Hint" Text.HorizontalAlignment="Center"/>',
        f'<TextBlock Name="ModeTitle" Style="Label" Left="{SIDE_LEFT}" Top="92" Width="320" Height="16" Text="ml_Virtual_Mode"/>',
    ]
    # the four ways the speakers move: one group of choices, two by two
    for i, (button, text) in enumerate(MODES):
        x, y = SIDE_LEFT + (i % 2) * 166, 112 + (i // 2) * 30
        repeat = ' RepeatClick="True"' if button in REPEAT_MODES else ''
        lines.append(f'<RadioButton Name="{button}" Style="Choice" GroupName="RoomRotation"{repeat} Left="{x}" Top="{y}" Width="158" Height="26" Text="{text}"/>')
    # every speaker a dB nearer or farther at once, and the default room
    lines += [
        f'<TextBlock Name="IMG_VOLUME" Style="Label" Left="{SIDE_LEFT}" Top="184" Width="150" Height="18" Text="ml_Virtual_Level"/>',
        f'<Button Name="BtnSubdB" Style="PushButton" Left="{SIDE_LEFT + 156}" Top="179" Width="54" Height="28" Text="-1 dB"/>',
        f'<Button Name="BtnAdddB" Style="PushButton" Left="{SIDE_LEFT + 216}" Top="179" Width="54" Height="28" Text="+1 dB"/>',
        f'<Button Name="Reset" Style="PushButton" Left="{SIDE_LEFT + 276}" Top="179" Width="70" Height="28" Text="ml_Virtual_Reset"/>',
    ]
    # the level of each speaker: its name, a bar over -13..+4 dB and the number
    for i, (prefix, text) in enumerate(LEVEL_ROWS):
        y = 220 + i * 22
        lines += [
            f'<TextBlock Name="{prefix}_title" Style="Small" Left="{SIDE_LEFT}" Top="{y}" Width="120" Height="16" Text="{text}"/>',
            f'<Slider Name="{prefix}_dB_Bar" Type="ProgressBar" Left="{SIDE_LEFT + 124}" Top="{y + 3}" Width="150" Height="10" Minimum="-13" Maximum="4" SmallChange="1"/>',
            f'<TextBlock Name="{prefix}_dB" Style="Small" Left="{SIDE_LEFT + 280}" Top="{y}" Width="36" Height="16" Text="-4" Text.HorizontalAlignment="Right"/>',
            f'<TextBlock Name="{prefix}_dB_text" Style="Small" Left="{SIDE_LEFT + 320}" Top="{y}" Width="24" Height="16" Text="dB"/>',
        ]
    lines += [
        f'<CheckBox Name="ChannelCopy" Style="Check" Left="{SIDE_LEFT}" Top="404"/>',
        f'<TextBlock Name="ChannelCopyTB" Style="Label" Left="{SIDE_LEFT + 26}" Top="405" Width="300" Height="18" Text="ml_Virtual_ChannelCopy"/>',
    ]
    return page(name, 'ml_Virtual_Title', indent(lines, 4))


VIRTUAL_PAGES = ['SpeakerVirtual', 'DesktopSpeakerVirtual', 'SpeakerQuarterVirtual', 'HeadPhoneVirtual',
                 'FrontHeadPhoneVirtual', 'SPDIFOutVirtual', 'HeadsetVirtual']

if __name__ == '__main__':
    for n in EQ_PAGES:
        write(n, eq_page(n).replace('endpoint_pages.py', 'effect_pages.py', 1))
    for n in VIRTUAL_PAGES:
        write(n, virtual_page(n).replace('endpoint_pages.py', 'effect_pages.py', 1))
