/*
 * Tests the run-time class records behind IsKindOf, GetRuntimeClass and IsDerivedFrom. A small
 * family of classes gives a straight chain to walk, with an unrelated class for the negative
 * answers. A second set joins a dialog and a layer, so one object contains two CObject parts; a
 * question put to either part must be answered for the whole object.
 */
#include "afx/afxwin.h"
#include "afx_test_ids.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CAnimal : public CObject {
    DECLARE_DYNAMIC(CAnimal)
};
class CBird : public CAnimal {
    DECLARE_DYNAMIC(CBird)
};
class CParrot : public CBird {
    DECLARE_DYNAMIC(CParrot)
public:
    // Makes CParrot larger than its base, so a size taken from the wrong class would show up in
    // the m_nObjectSize check.
    int words = 0;
};
class CStone : public CObject {
    DECLARE_DYNAMIC(CStone)
};

IMPLEMENT_DYNAMIC(CAnimal, CObject)
IMPLEMENT_DYNAMIC(CBird, CAnimal)
IMPLEMENT_DYNAMIC(CParrot, CBird)
IMPLEMENT_DYNAMIC(CStone, CObject)

// A dialog that is also a layer: two CObject sub-objects, as a skinned dialog has.
class CLayerLike : public CObject {
    DECLARE_DYNAMIC(CLayerLike)
public:
    virtual int Depth() const { return 1; }
};
// A direct conversion to CObject* would be ambiguous, so users go through CWnd* or CLayerLike*
// first. IMPLEMENT_DYNAMIC2 names both bases, so IsKindOf can follow either branch.
class CSkinLike : public CDialog, public CLayerLike {
    DECLARE_DYNAMIC(CSkinLike)
public:
    explicit CSkinLike(bool* destroyed) : CDialog(IDD_TEST_POPUP), destroyed_(destroyed) {}
    ~CSkinLike() override { *destroyed_ = true; }
    int Depth() const override { return 2; }

private:
    // Not owned. The destructor writes through it, so the flag must outlive the object.
    bool* destroyed_;
};

IMPLEMENT_DYNAMIC(CLayerLike, CObject)
IMPLEMENT_DYNAMIC2(CSkinLike, CDialog, CLayerLike)

TEST(RuntimeClass, IsKindOfFollowsTheWholeBaseChain) {
    CAnimal animal;
    CParrot parrot;
    CStone stone;
    // The relation goes upwards only: a parrot is a bird, but a plain animal is not. A null class
    // gives FALSE.
    struct Case {
        const CObject* object;
        CRuntimeClass* cls;
        BOOL expected;
    } cases[] = {
        {&parrot, RUNTIME_CLASS(CParrot), TRUE}, {&parrot, RUNTIME_CLASS(CBird), TRUE},
        {&parrot, RUNTIME_CLASS(CAnimal), TRUE}, {&parrot, RUNTIME_CLASS(CObject), TRUE},
        {&parrot, RUNTIME_CLASS(CStone), FALSE}, {&animal, RUNTIME_CLASS(CBird), FALSE},
        {&animal, RUNTIME_CLASS(CAnimal), TRUE}, {&stone, RUNTIME_CLASS(CAnimal), FALSE},
        {&parrot, nullptr, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.object->IsKindOf(c.cls), c.expected)
            << c.object->GetRuntimeClass()->m_lpszClassName << " vs " << (c.cls ? c.cls->m_lpszClassName : "null");
    }
    const CAnimal* asBase = &parrot;
    // The call is virtual, so the answer is the class of the object and not that of the pointer.
    EXPECT_EQ(asBase->GetRuntimeClass(), RUNTIME_CLASS(CParrot));
    EXPECT_STREQ(asBase->GetRuntimeClass()->m_lpszClassName, "CParrot");
    EXPECT_EQ(RUNTIME_CLASS(CParrot)->m_nObjectSize, static_cast<int>(sizeof(CParrot)));
    EXPECT_EQ(RUNTIME_CLASS(CParrot)->m_pBaseClass, RUNTIME_CLASS(CBird));
}

TEST(RuntimeClass, LayerClassesOfTheFrameworkChainUp) {
    EXPECT_TRUE(RUNTIME_CLASS(CDialog)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(RUNTIME_CLASS(CWinApp)->IsDerivedFrom(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_TRUE(RUNTIME_CLASS(CBitmap)->IsDerivedFrom(RUNTIME_CLASS(CGdiObject)));
    EXPECT_TRUE(RUNTIME_CLASS(CToolTipCtrl)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(RUNTIME_CLASS(CDC)->IsDerivedFrom(RUNTIME_CLASS(CGdiObject)));
}

TEST(RuntimeClass, BothSubObjectsOfADiamondAnswerTheMostDerivedClass) {
    bool destroyed = false;
    auto* skin = new CSkinLike(&destroyed); // no ambiguous operator new
    CWnd* asWnd = skin;
    CLayerLike* asLayer = skin;
    const CObject* objects[] = {asWnd, asLayer};
    // Two CObject parts of one object cannot share an address; comparing as void pointers shows
    // that they are distinct.
    EXPECT_NE(static_cast<const void*>(objects[0]), static_cast<const void*>(objects[1]));
    for (const CObject* o : objects) {
        EXPECT_EQ(o->GetRuntimeClass(), RUNTIME_CLASS(CSkinLike));
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CDialog)));
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CWnd)));
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CLayerLike)));
        EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CObject)));
        EXPECT_FALSE(o->IsKindOf(RUNTIME_CLASS(CParrot)));
    }
    EXPECT_EQ(asLayer->Depth(), 2);

    // A layer on its own has no dialog branch, so the answers above come from the joined class,
    // not from CLayerLike.
    CLayerLike plainLayer;
    EXPECT_FALSE(plainLayer.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(plainLayer.IsKindOf(RUNTIME_CLASS(CSkinLike)));

    // The virtual destructor leads from the second base to the complete object, so the dialog part
    // is destroyed as well.
    delete asLayer; // through the second base
    EXPECT_TRUE(destroyed);
}

} // namespace
