#include "DvlElementFactory.h"

#include "DvlButton.h"
#include "DvlComboBox.h"
#include "DvlContainers.h"
#include "DvlEffectElements.h"
#include "DvlEmbed.h"
#include "DvlInputElements.h"
#include "DvlMenu.h"
#include "DvlObject.h"
#include "DvlStatic.h"

namespace {

// Counts up to 60001, then restarts at 30001; IDs below that are never handed out again.
UINT g_nControlId = 10000;

IDvlObject* MakeCanvas() { return CreateDvlCanvasFor(nullptr); }
IDvlObject* MakeMenu() { return CreateDvlMenuFor(nullptr); }

// One row per markup element name; later element kinds fill their row's maker.
const DvlElementRow kElementTable[] = {
    {L"Button", MakeDvlButton},
    {L"Canvas", &MakeCanvas},
    {L"Panel", &MakeCanvas},
    {L"CheckBox", MakeDvlCheckbox},
    {L"ComboBox", &MakeDvlComboBox},
    {L"ComboBoxItem", &MakeDvlComboBoxItem},
    {L"Image", MakeDvlStatic},
    {L"TextBlock", MakeDvlStatic},
    {L"SkinMenu", &MakeMenu},
    {L"SkinMenuItem", &MakeDvlMenuItem},
    {L"RadioButton", MakeDvlRadioButton},
    {L"Shape", MakeDvlShape},
    {L"Slider", &MakeDvlSlider},
    {L"TextBox", &MakeDvlTextbox},
    {L"Embed", &CreateDvlEmbed},
    {L"PanelVS", &MakeDvlPanelVS},
    {L"RepeatButton", MakeDvlRepeatButton},
    {L"ColorSelect", &MakeDvlColorSelect},
    // A window element only wraps an existing dialog; in a document it makes nothing.
    {L"Window", nullptr},
};

} // namespace

const DvlElementRow* GetDvlElementTable(size_t* pCount) {
    if (pCount != nullptr) {
        *pCount = sizeof(kElementTable) / sizeof(kElementTable[0]);
    }
    return kElementTable;
}

UINT NextControlId() {
    if (g_nControlId > 60000) {
        g_nControlId = 30000;
    }
    return ++g_nControlId;
}

IDvlObject* CreateDvlElement(const std::wstring& name, IDvlObject* pParent) {
    if (name.empty()) {
        return nullptr;
    }
    for (const DvlElementRow& row : kElementTable) {
        if (name != row.name) {
            continue;
        }
        if (row.make == nullptr) {
            return nullptr;
        }
        IDvlObject* pElement = row.make();
        if (pElement != nullptr) {
            pElement->SetID(NextControlId());
            pElement->SetParent(pParent);
        }
        return pElement;
    }
    return nullptr;
}
