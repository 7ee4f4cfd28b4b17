<Profile Name="Game">
  <Endpoint Name="Speakers" DataFlow="Out">
    <ApoEffect Name="SpeakerEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuibSurroundHeadPhone">
      <Property Name="Enable_KORDAX_HPSPK_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_USEHP" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_ROOMSIZE" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuibSmartVolume">
      <Property Name="Enable_ADAPTIVEVOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_LEVEL" Value="70" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="Headphone" DataFlow="Out">
    <ApoEffect Name="HeadPhoneEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadPhoneQuibSurroundHeadPhone">
      <Property Name="Enable_KORDAX_HPSPK_LFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_USEHP" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_ROOMSIZE" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadPhoneQuibSmartVolume">
      <Property Name="Enable_ADAPTIVEVOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_LEVEL" Value="70" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadPhoneQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadPhoneQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="SPDIF" DataFlow="Out">
    <ApoEffect Name="SPDIFOutEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SPDIFOutQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SPDIFOutQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="SpeakersQuarter" DataFlow="Out">
    <ApoEffect Name="SpeakerQuarterEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuarterQuibSurroundHeadPhone">
      <Property Name="Enable_KORDAX_HPSPK_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_USEHP" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_ROOMSIZE" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuarterQuibSmartVolume">
      <Property Name="Enable_ADAPTIVEVOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_LEVEL" Value="70" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuarterQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="SpeakerQuarterQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="Headset" DataFlow="Out">
    <ApoEffect Name="HeadsetEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadsetQuibSurroundHeadPhone">
      <Property Name="Enable_KORDAX_HPSPK_LFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_USEHP" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_ROOMSIZE" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadsetQuibSmartVolume">
      <Property Name="Enable_ADAPTIVEVOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_LEVEL" Value="70" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadsetQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="HeadsetQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
  <Endpoint Name="DesktopSpeakers" DataFlow="Out">
    <ApoEffect Name="DesktopSpeakerEQ">
      <Property Name="Enable_EQ_GFX" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider1" Value="-2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider2" Value="-1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider3" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider4" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider5" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider6" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider7" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider8" Value="4" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider9" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="EQ_Slider10" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="DesktopSpeakerQuibSurroundHeadPhone">
      <Property Name="Enable_KORDAX_HPSPK_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_USEHP" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_ROOMSIZE" Value="2" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="Enable_Channel_COPY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="KORDAX_HPSPK_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="DesktopSpeakerQuibSmartVolume">
      <Property Name="Enable_ADAPTIVEVOLUME_GFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_LEVEL" Value="70" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="ADAPTIVEVOLUME_MODE" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="DesktopSpeakerQuibDynamicBass">
      <Property Name="Enable_VIRTUALBASS_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Mode" Value="1" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_Level" Value="5" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VIRTUALBASS_CutOffFrequency" Value="200" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
    <ApoEffect Name="DesktopSpeakerQuibVoiceClarity">
      <Property Name="Enable_VOICECLARITY_LFX" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_LEVEL" Value="3" UIName="" ValueType="" Args="" ArgsType="" />
      <Property Name="VOICECLARITY_NOISESUPP_LEVEL" Value="0" UIName="" ValueType="" Args="" ArgsType="" />
    </ApoEffect>
  </Endpoint>
</Profile>
