// Run-time class information: CObject, CRuntimeClass and the DYNAMIC macros.
//
//   class CFoo : public CBar { DECLARE_DYNAMIC(CFoo) ... };      // in the class
//   IMPLEMENT_DYNAMIC(CFoo, CBar)                                 // in one .cpp
//   p->IsKindOf(RUNTIME_CLASS(CBar))                              // TRUE for CFoo and below
//
// A class with two CObject bases (a dialog that is also a layer) names both with
// IMPLEMENT_DYNAMIC2(CFoo, CFirstBase, CSecondBase); IsKindOf then follows both chains.
// CObject has no operator new/delete and no data, so such a class can be created with a
// plain new and deleted through a pointer to either base.
#pragma once

#include <windows.h>

class CObject;
class CArchive; // serialization is not provided; Serialize keeps its slot only

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    CRuntimeClass* m_pBaseClass;  // null only for CObject
    CRuntimeClass* m_pBaseClass2; // second CObject base, or null

    // TRUE when this class is pBaseClass or derives from it through any base chain.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                                                                \
public:                                                                                            \
    static CRuntimeClass class##class_name;                                                        \
    CRuntimeClass* GetRuntimeClass() const override;

#define AFX_IMPLEMENT_RUNTIME(class_name, base1, base2)                                            \
    CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                   base1, base2};                                  \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    AFX_IMPLEMENT_RUNTIME(class_name, RUNTIME_CLASS(base_class_name), nullptr)

#define IMPLEMENT_DYNAMIC2(class_name, base_class_name, second_base_class_name)                    \
    AFX_IMPLEMENT_RUNTIME(class_name, RUNTIME_CLASS(base_class_name),                              \
                          RUNTIME_CLASS(second_base_class_name))

class CObject {
public:
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);

    // TRUE when the object's run-time class is pClass or derives from it.
    BOOL IsKindOf(const CRuntimeClass* pClass) const;

    static CRuntimeClass classCObject;

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

protected:
    CObject() = default;
};
