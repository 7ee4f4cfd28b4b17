// The container elements: CDvlCanvas ("Canvas" and "Panel", and any skin object a document is
// loaded into that is neither a dialog nor a menu) with a skin panel as its control, and
// CDvlWindow, which wraps an existing skinned dialog. A container's Name is also the name of
// the handler it asks the application for and attaches before any child exists.
#pragma once

#include "DvlObject.h"

class CxSkinPanel;
class CxSkinDialog;
class CLayerWnd;

class CDvlCanvas : public CDvlObject {
public:
    // Wraps pObject; without one a new panel is made.
    explicit CDvlCanvas(IxSkinObject* pObject);

    // The common attributes first, then the container's own, whatever the base answered.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;

    CxSkinPanel* GetPanel() const { return m_pPanel; }

private:
    CxSkinPanel* m_pPanel = nullptr;
};

class CDvlWindow : public CDvlObject {
public:
    // Wraps pObject when it is a skinned dialog; otherwise the element has no control.
    explicit CDvlWindow(IxSkinObject* pObject);

    // The dialog's own attributes only; the common ones do not apply to a dialog.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;

private:
    CxSkinDialog* m_pDialog = nullptr;
};

// A canvas element around the panel (or a new panel for null).
IDvlObject* CreateDvlCanvasFor(IxSkinObject* pPanel);
// A window element around the dialog; given none, an element without a control.
IDvlObject* CreateDvlWindowFor(IxSkinObject* pDialog);

// Makes the handler of a container name and attaches it to the skin object and its layer: the
// handler is stored first, then told its owner. A handler already attached there is released.
// Nothing for a name the application does not know.
void AttachNamedHandler(IxSkinObject* pObject, CLayerWnd* pOwner, const std::wstring& name);
