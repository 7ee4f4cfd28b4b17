// Skin objects: what the markup elements build (controls and skinned dialogs), the handler a
// named container carries and the search for it, and the process-wide default font family.
#pragma once

#include "SkinListener.h"

#include "afx/afxwin.h"

#include <string>

class CLayerWnd;

class IxSkinObject {
public:
    virtual BOOL Create() = 0;
    // "control" for controls, "Dialog" for skinned dialogs.
    virtual std::wstring GetTypeName() = 0;
    virtual void SetID(UINT nID) = 0;
    virtual void SetParent(IxSkinObject* pParent) = 0;

protected:
    virtual ~IxSkinObject() = default;
};

class CxSkinObject : public IxSkinObject {
public:
    CxSkinObject() = default;
    CxSkinObject(const CxSkinObject&) = delete;
    CxSkinObject& operator=(const CxSkinObject&) = delete;
    // Releases an attached handler.
    virtual ~CxSkinObject();

    BOOL Create() override { return FALSE; }
    std::wstring GetTypeName() override { return std::wstring(); }
    void SetID(UINT) override {}
    void SetParent(IxSkinObject*) override {}

    IHandler* GetHandler() const { return m_pHandler; }
    // Stores the handler (owned from now on); the caller attaches it.
    void SetHandler(IHandler* pHandler) { m_pHandler = pHandler; }
    // The layer this object belongs to: the control itself or a dialog's layered part.
    CLayerWnd* GetLayer() const { return m_pLayer; }

    // The first handler found walking up from this object through container controls to the
    // dialog; null when none, or when a parent layer is neither a container control nor a
    // skinned dialog.
    IHandler* FindHandler();
    // The layer of the object carrying that handler; null when none.
    CLayerWnd* FindHandlerLayer();

    // The skin object a layer belongs to, or null for a layer that is none.
    static CxSkinObject* FromLayer(CLayerWnd* pLayer);

protected:
    CxSkinObject* FindHandlerObject();
    // Releases and detaches the attached handler, if any.
    void ReleaseAttachedHandler();

    IHandler* m_pHandler = nullptr;
    CLayerWnd* m_pLayer = nullptr;
};

// "Tahoma", or the value "MS Shell Dlg 2" of the key's font substitutes when it can be read.
std::wstring ReadDefaultFontFamily(HKEY hRoot, const wchar_t* lpszSubKey);
// The process-wide default family, read from the machine's font substitutes once (again
// only if it came out empty). UI thread.
const std::wstring& GetDefaultFontFamily();
