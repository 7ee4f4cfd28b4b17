/*
 * Draws a listener's head with speakers around it and turns mouse drags or timed steps into new
 * speaker angles and distances. Angle and distance are the lasting state; SpeakerPointOf and
 * SpeakerPolarOf convert between them and pixels, and MoveSpeaker carries them over to the speaker
 * objects. Image paths and tooltips are merely stored until CreateObjects reads them, so set them
 * before Create. In the turning modes the worker writes m_pendingAngles under m_stepLock, and
 * OnLayerMessage copies them into m_angles on the UI thread. Draw then turns a speaker's image by
 * how far its angle has left the default.
 */
#include "PanelVirtualSpeaker.h"
#include "SkinGraphics.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "markup/TextFormat.h"

#include <cmath>

IMPLEMENT_DYNAMIC(CPanelVirtualSpeaker, CxSkinCtrl)

namespace {

// Links the panel's angles (0 up, clockwise) with those of cos, sin and atan2 (0 to the right,
// counter-clockwise). Subtracting from it converts in both directions.
constexpr float kQuarterTurn = 1.570795f;
constexpr float kDegreesPerRadian = 57.3f;
// Radians per step, about 2 degrees. A full turn takes about 180 steps, or some 27 seconds at
// kStepPeriod.
constexpr float kTurnStep = 0.035f;
constexpr DWORD kStepPeriod = 150;
// Nearest a drag can bring a speaker to the head, as a fraction of the radius. PlaceSpeaker and
// SetSpeakerDistance do not apply this limit.
constexpr float kMinDistance = 0.38f;
// Stays in place when the set turns. It must remain the last index, because the loops that turn
// the set run over 0 to kSubwoofer - 1.
constexpr int kSubwoofer = 7;

// By speaker index: ahead, 45 degrees left, 135 left, 90 left, the same three on the right, then
// 15 right. Draw also takes these as the angles at which the images need no turn, so changing a
// value changes how that image is rotated.
const float kDefaultAngles[kSpeakerCount] = {0.0f,       -0.7853975f, -2.3561926f, -1.5707951f,
                                             0.7853975f, 2.3561926f,  1.5707951f,  0.2617992f};

// The path and tooltip getters return references, so their answer for a bad index must outlive the
// call.
const std::wstring kNoText;

bool IsSpeakerIndex(int nIndex) {
    return nIndex >= 0 && nIndex < kSpeakerCount;
}

POINT CentreOf(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace

// Half the width serves as the radius on both axes, so the path stays round even in a rectangle
// that is not square. In a circle of 0,0,200,200, angle 1.570795 at distance 0.5 gives a = 0 and
// the point (150, 100). The casts cut fractions off towards the centre.
POINT SpeakerPointOf(const RECT& circle, float fAngle, float fDistance) {
    const POINT c = CentreOf(circle);
    const auto w = static_cast<float>(circle.right - circle.left);
    const float a = kQuarterTurn - fAngle;
    return POINT{c.x + static_cast<LONG>(0.5f * w * fDistance * std::cos(a)),
                 c.y - static_cast<LONG>(0.5f * w * fDistance * std::sin(a))};
}

// Reverses SpeakerPointOf: (150, 100) in a circle of 0,0,200,200 gives nx 0.5, ny 0, hence angle
// 1.570795 and distance 0.5. Angles come out between about -1.57 and 4.71, and the distance
// exceeds 1 outside the circle, so callers clamp it.
void SpeakerPolarOf(const RECT& circle, POINT pt, float* pfAngle, float* pfDistance) {
    const POINT c = CentreOf(circle);
    const auto w = static_cast<float>(circle.right - circle.left);
    // An empty circle, as before Create has set it, would lead to a division by zero below.
    if (w <= 0) {
        *pfAngle = 0;
        *pfDistance = 0;
        return;
    }
    const float nx = 2.0f * static_cast<float>(pt.x - c.x) / w;
    // Screen y grows downwards, so the sign is flipped to make up positive for atan2.
    const float ny = -2.0f * static_cast<float>(pt.y - c.y) / w;
    *pfAngle = kQuarterTurn - std::atan2(ny, nx);
    *pfDistance = std::sqrt(nx * nx + ny * ny);
}

float TurnSpeakerAngle(float fAngle, float fStep) {
    float angle = fAngle + fStep;
    int d = static_cast<int>(angle * kDegreesPerRadian);
    // Inside the range the angle keeps its fraction; beyond it whole degrees remain. For example
    // 6.28 + 0.035 = 6.315 is 361.8 degrees, cut to 361, reduced to 1 and returned as 0.01745. The
    // remainder keeps its sign, so counter-clockwise turning wraps the same way.
    if (d < -360 || d > 360) {
        d %= 360;
        angle = static_cast<float>(d) / kDegreesPerRadian;
    }
    return angle;
}

// Distances stay 0, the centre of the circle, until PlaceSpeaker, SetSpeakerDistance or a drag
// sets them.
CPanelVirtualSpeaker::CPanelVirtualSpeaker() {
    for (int i = 0; i < kSpeakerCount; ++i) {
        m_angles[i] = kDefaultAngles[i];
    }
}

CPanelVirtualSpeaker::~CPanelVirtualSpeaker() {
    // Must come first: the worker uses this panel's angles, lock and events until it has been
    // joined.
    StopRotation();
    delete m_pHead;
    for (CBaseObj*& p : m_pSpeakers) {
        delete p;
        p = nullptr;
    }
    delete m_pBackground;
    delete m_pBackgroundDisable;
}

float CPanelVirtualSpeaker::GetDefaultAngle(int nIndex) {
    return IsSpeakerIndex(nIndex) ? kDefaultAngles[nIndex] : 0;
}

// Frees the old image before loading, so a null result leaves the slot null, which Draw and the
// destructor accept. The exception is allocated with new; whoever catches it has to call Delete,
// as CreateObjects does.
void CPanelVirtualSpeaker::LoadBackground(Gdiplus::Bitmap*& pSlot, const std::wstring& path) {
    delete pSlot;
    pSlot = LoadSkinImage(path);
    if (pSlot == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (%s)!", path.c_str())
                .c_str());
    }
}

BOOL CPanelVirtualSpeaker::SetBackgroundImage(const std::wstring& path) {
    // An empty path keeps the current image and still counts as success.
    if (!path.empty()) {
        LoadBackground(m_pBackground, path);
    }
    return TRUE;
}

BOOL CPanelVirtualSpeaker::SetBackgroundDisableImage(const std::wstring& path) {
    if (!path.empty()) {
        LoadBackground(m_pBackgroundDisable, path);
    }
    return TRUE;
}

// Maps kHeadIndex to the head's string and 0 to 7 to the speaker's; other indexes give null, which
// the setters turn into FALSE. The pointer refers to the panel's own member, so assigning through
// it stores the value.
std::wstring* CPanelVirtualSpeaker::PathSlot(std::wstring* pSpeakers, std::wstring& head, int nIndex) {
    if (nIndex == kHeadIndex) {
        return &head;
    }
    return IsSpeakerIndex(nIndex) ? &pSpeakers[nIndex] : nullptr;
}

// Existing speaker objects keep their image; a new path takes effect when CreateObjects runs
// again.
BOOL CPanelVirtualSpeaker::SetSpeakerImage(int nIndex, const std::wstring& path) {
    std::wstring* pSlot = PathSlot(m_speakerImages, m_strHeadImage, nIndex);
    if (pSlot == nullptr) {
        return FALSE;
    }
    *pSlot = path;
    return TRUE;
}

BOOL CPanelVirtualSpeaker::SetSpeakerDisableImage(int nIndex, const std::wstring& path) {
    std::wstring* pSlot = PathSlot(m_speakerDisableImages, m_strHeadDisableImage, nIndex);
    if (pSlot == nullptr) {
        return FALSE;
    }
    *pSlot = path;
    return TRUE;
}

BOOL CPanelVirtualSpeaker::SetSpeakerToolTip(int nIndex, const std::wstring& text) {
    std::wstring* pSlot = PathSlot(m_speakerToolTips, m_strHeadToolTip, nIndex);
    if (pSlot == nullptr) {
        return FALSE;
    }
    *pSlot = text;
    return TRUE;
}

const std::wstring& CPanelVirtualSpeaker::GetSpeakerImagePath(int nIndex) const {
    return nIndex == kHeadIndex ? m_strHeadImage : IsSpeakerIndex(nIndex) ? m_speakerImages[nIndex] : kNoText;
}

const std::wstring& CPanelVirtualSpeaker::GetSpeakerDisableImagePath(int nIndex) const {
    return nIndex == kHeadIndex     ? m_strHeadDisableImage
           : IsSpeakerIndex(nIndex) ? m_speakerDisableImages[nIndex]
                                    : kNoText;
}

const std::wstring& CPanelVirtualSpeaker::GetSpeakerToolTip(int nIndex) const {
    return nIndex == kHeadIndex     ? m_strHeadToolTip
           : IsSpeakerIndex(nIndex) ? m_speakerToolTips[nIndex]
                                    : kNoText;
}

// The index is not checked here, so callers pass 0 to 7. Before Create there is no object to move
// and no circle to place it on, and CreateObjects starts speakers at (0, 0), so positions have to
// be set after Create to become visible.
void CPanelVirtualSpeaker::MoveSpeaker(int nIndex) {
    if (m_pSpeakers[nIndex] != nullptr) {
        m_pSpeakers[nIndex]->moveTo(SpeakerPointOf(m_rcCircle, m_angles[nIndex], m_distances[nIndex]));
    }
}

void CPanelVirtualSpeaker::PlaceSpeaker(int nIndex, float fAngle, float fDistance) {
    if (!IsSpeakerIndex(nIndex)) {
        return;
    }
    {
        // The worker reads m_angles, so writes to it take the lock. Reads on the UI thread go
        // without, because the worker writes its results to m_pendingAngles instead.
        CCriticalLockGuard guard(m_stepLock);
        m_angles[nIndex] = fAngle;
        m_distances[nIndex] = fDistance;
    }
    MoveSpeaker(nIndex);
}

void CPanelVirtualSpeaker::SetSpeakerDistance(int nIndex, float fDistance) {
    if (!IsSpeakerIndex(nIndex)) {
        return;
    }
    {
        CCriticalLockGuard guard(m_stepLock);
        m_distances[nIndex] = fDistance;
    }
    MoveSpeaker(nIndex);
}

void CPanelVirtualSpeaker::Refresh() {
    const int mode = m_nRotateMode.load();
    // This state also arises after DestroyChildren, which stops the thread but leaves the mode at
    // 1 or 2; a late call then draws nothing.
    if ((mode == 1 || mode == 2) && m_hThread == nullptr) {
        return;
    }
    Redraw(FALSE);
}

BOOL CPanelVirtualSpeaker::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    if (!Create(&rc, m_pParentLayer, m_nID)) {
        return FALSE;
    }
    if (m_pParentLayer != nullptr) {
        m_pParentLayer->SendToBack(this);
    }
    // Replaces a listener set earlier with the parent's handler, or with null if the parent object
    // is no CxSkinObject. A different listener has to be set after Create.
    m_pListener = nullptr;
    if (auto* pParent = dynamic_cast<CxSkinObject*>(GetParentObject())) {
        m_pListener = pParent->FindHandler();
    }
    IxSkinCtrl* pCtrl = this;
    pCtrl->InitTransformAndToolTip();
    RECT client;
    GetClientRect(&client);
    // A client area 300 pixels wide gives a circle from 30 to 270, radius 120, so a speaker
    // centred on the rim has 30 pixels left for its image. This runs after CreateObjects, which
    // therefore cannot place the speakers yet.
    m_rcCircle = client;
    ::InflateRect(&m_rcCircle, -30, -30);
    m_rcBackground = client;
    ::InflateRect(&m_rcBackground, -10, -10);
    return TRUE;
}

BOOL CPanelVirtualSpeaker::Create(const RECT* lpRect, CLayerWnd* pParent, UINT nID) {
    if (pParent == nullptr) {
        throw new CxSkinControlsException(L"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");
    }
    if (CxSkinCtrl::Create(lpRect, pParent, nID)) {
        RECT client;
        GetClientRect(&client);
        CreateObjects(client);
    }
    return TRUE;
}

// Builds the head at the centre and the speakers at (0, 0), deleting earlier objects first so that
// a repeated Create does not leak them. The id given to a speaker is its index, which
// OnLButtonDown relies on.
void CPanelVirtualSpeaker::CreateObjects(const RECT& client) {
    auto makeObject = [this](int nId, POINT pt, const std::wstring& toolTip, const std::wstring& normal,
                             const std::wstring& disabled) {
        auto* pObject = new CBaseObj();
        pObject->create(this, nId, pt);
        pObject->setToolTip(toolTip);
        // An image that fails to load is swallowed here, so the object still exists with its
        // position and tooltip and the remaining ones are still made.
        try {
            pObject->setSkinImages(normal, L"Null", disabled, L"Null", L"Null", POINT{-1, -1});
        } catch (CxSkinControlsException* pException) {
            pException->Delete();
        }
        return pObject;
    };
    delete m_pHead;
    m_pHead =
        makeObject(kHeadIndex, CentreOf(client), m_strHeadToolTip, m_strHeadImage, m_strHeadDisableImage);
    for (int i = 0; i < kSpeakerCount; ++i) {
        delete m_pSpeakers[i];
        m_pSpeakers[i] =
            makeObject(i, POINT{0, 0}, m_speakerToolTips[i], m_speakerImages[i], m_speakerDisableImages[i]);
    }
}

void CPanelVirtualSpeaker::DestroyChildren() {
    // The thread has to end before the layer is taken down. The destructor's second StopRotation
    // then finds no handles and does nothing more than clear the pending flag.
    StopRotation();
    CxSkinCtrl::DestroyChildren();
}

void CPanelVirtualSpeaker::Draw(CDC* pDC, const RECT*) {
    CSkinGraphics target(pDC);
    Gdiplus::Graphics* pGraphics = &target.Get();
    PrepareGraphics(pGraphics);
    const BOOL bEnabled = CLayerWnd::IsEnabled(TRUE);
    const RECT& bg = m_rcBackground;
    const Gdiplus::Rect dest(bg.left, bg.top, bg.right - bg.left, bg.bottom - bg.top);
    auto drawBackground = [&](Gdiplus::Bitmap* pImage, Gdiplus::ImageAttributes* pAttributes) {
        pGraphics->DrawImage(pImage, dest, 0, 0, static_cast<INT>(pImage->GetWidth()),
                             static_cast<INT>(pImage->GetHeight()), Gdiplus::UnitPixel, pAttributes);
    };
    // A disabled panel prefers its own image and falls back to the normal one drawn in grey; with
    // neither, no background is drawn.
    if (bEnabled) {
        if (m_pBackground != nullptr) {
            drawBackground(m_pBackground, nullptr);
        }
    } else if (m_pBackgroundDisable != nullptr) {
        drawBackground(m_pBackgroundDisable, nullptr);
    } else if (m_pBackground != nullptr) {
        Gdiplus::ImageAttributes grey;
        grey.SetColorMatrix(&kLuminanceGreyMatrix);
        drawBackground(m_pBackground, &grey);
    }
    const int state = bEnabled ? 0 : 2;
    if (m_pHead != nullptr) {
        m_pHead->setState(state);
        m_pHead->draw(pGraphics);
    }
    // The prepared transform (the control's own, when it is transformed) is what each
    // speaker's turn starts from and returns to.
    Gdiplus::Matrix prepared;
    pGraphics->GetTransform(&prepared);
    auto drawSpeaker = [&](int i) {
        CBaseObj* pObject = m_pSpeakers[i];
        if (pObject == nullptr) {
            return;
        }
        const float turn = m_angles[i] - kDefaultAngles[i];
        // Turns below 0.02 radians, about 1.1 degrees, are not worth a rotated drawing. Speaker 4
        // moved from 0.785 to 1.571 is turned by 45 degrees clockwise.
        if (std::fabs(turn) > 0.02f) {
            const POINT c = pObject->getCenter();
            // GDI+ prepends each transform, so the image is shifted to the origin, turned, and
            // shifted back. Without the two shifts it would swing about the origin of the drawing
            // instead of its own centre.
            pGraphics->TranslateTransform(static_cast<float>(c.x), static_cast<float>(c.y));
            pGraphics->RotateTransform(turn * kDegreesPerRadian);
            pGraphics->TranslateTransform(static_cast<float>(-c.x), static_cast<float>(-c.y));
        }
        pObject->setState(state);
        pObject->draw(pGraphics);
        // Without this the turn of one speaker would carry over to the next.
        pGraphics->SetTransform(&prepared);
    };
    // The dragged speaker is left out here and drawn last, so it passes over the others.
    for (int i = 0; i < kSpeakerCount; ++i) {
        if (i != m_nDragged) {
            drawSpeaker(i);
        }
    }
    if (IsSpeakerIndex(m_nDragged)) {
        drawSpeaker(m_nDragged);
    }
    EndGraphics(pGraphics);
}

void CPanelVirtualSpeaker::OnLButtonDown(UINT nFlags, POINT pt) {
    if (!CLayerWnd::IsEnabled(TRUE)) {
        return;
    }
    m_nDragged = -1;
    // Runs against the drawing order, so where speakers overlap the topmost one is taken.
    for (int i = kSpeakerCount - 1; i >= 0; --i) {
        if (m_pSpeakers[i] != nullptr && m_pSpeakers[i]->hitTest(pt)) {
            m_nDragged = m_pSpeakers[i]->getId();
            UpdateCursor(TRUE);
            break;
        }
    }
    // Remembers where the set stood at the press; OnMouseMove turns it relative to these angles.
    // The subwoofer cannot start such a turn.
    if (m_nRotateMode.load() == 3 && m_nDragged >= 0 && m_nDragged < kSubwoofer) {
        for (int i = 0; i < kSpeakerCount; ++i) {
            m_savedAngles[i] = m_angles[i];
        }
    }
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
}

// In mode 0 the pressed speaker follows the pointer; in mode 3 speakers 0 to 6 turn together with
// it. The turning modes leave the angles to the worker.
void CPanelVirtualSpeaker::OnMouseMove(UINT nFlags, POINT pt) {
    const int mode = m_nRotateMode.load();
    bool bOverSpeaker = false;
    for (CBaseObj* pObject : m_pSpeakers) {
        if (pObject != nullptr && pObject->hitTest(pt)) {
            bOverSpeaker = true;
            break;
        }
    }
    UpdateCursor((mode == 0 || mode == 3) && bOverSpeaker ? TRUE : FALSE);

    if (mode == 0 && IsSpeakerIndex(m_nDragged) && m_pSpeakers[m_nDragged] != nullptr) {
        const RECT obj = m_pSpeakers[m_nDragged]->getRect();
        const int w = obj.right - obj.left;
        const int h = obj.bottom - obj.top;
        // Centres the image on the pointer. Adding w after halving keeps odd sizes intact: w = 31
        // spans pt.x - 15 to pt.x + 16. If the result leaves the client area, the move is skipped
        // and the speaker stays where it was.
        const RECT moved = {pt.x - w / 2, pt.y - h / 2, pt.x - w / 2 + w, pt.y - h / 2 + h};
        RECT client;
        GetClientRect(&client);
        if (moved.left >= client.left && moved.top >= client.top && moved.right <= client.right &&
            moved.bottom <= client.bottom) {
            float angle = 0;
            float distance = 0;
            SpeakerPolarOf(m_rcCircle, pt, &angle, &distance);
            POINT target = pt;
            // Clamps the distance but keeps the angle, so the speaker slides along the rim or the
            // inner limit. With centre (150, 150) and radius 120, a pointer at (150, 20) has
            // distance 1.083; it becomes 1 and the target (150, 30).
            if (distance > 1.0f || distance <= kMinDistance) {
                distance = distance > 1.0f ? 1.0f : kMinDistance;
                target = SpeakerPointOf(m_rcCircle, angle, distance);
            }
            {
                CCriticalLockGuard guard(m_stepLock);
                m_angles[m_nDragged] = angle;
                m_distances[m_nDragged] = distance;
            }
            m_pSpeakers[m_nDragged]->moveTo(target);
            Refresh();
            if (m_pListener != nullptr) {
                m_pListener->OnSpeakerMouse(m_nDragged, angle, distance, 1);
            }
        }
    } else if (mode == 3 && m_nDragged >= 0 && m_nDragged < kSubwoofer) {
        RECT client;
        GetClientRect(&client);
        // Same centre as m_rcCircle, which is inset equally on opposite sides.
        const POINT c = CentreOf(client);
        const float pointer =
            kQuarterTurn - std::atan2(static_cast<float>(-(pt.y - c.y)), static_cast<float>(pt.x - c.x));
        // Measured from the saved angles rather than the last move, so rounding does not add up
        // during a long drag. If speaker 4 was saved at 0.785 and the pointer is now straight
        // right (1.571), delta is 0.785 and speaker 0 goes from 0 to 0.785; the spacing within the
        // set is kept.
        const float delta = pointer - m_savedAngles[m_nDragged];
        {
            CCriticalLockGuard guard(m_stepLock);
            for (int i = 0; i < kSubwoofer; ++i) {
                m_angles[i] = m_savedAngles[i] + delta;
            }
        }
        for (int i = 0; i < kSubwoofer; ++i) {
            MoveSpeaker(i);
        }
        if (m_pListener != nullptr) {
            m_pListener->OnSpeakerAnglesChanged(m_angles, 0);
        }
        Refresh();
    }
    CLayerWnd::OnMouseMove(nFlags, pt);
}

void CPanelVirtualSpeaker::OnLButtonUp(UINT nFlags, POINT pt) {
    // Cleared before the redraw, so the released speaker returns to its normal place in the
    // drawing order.
    m_nDragged = -1;
    Refresh();
    CxSkinCtrl::OnLButtonUp(nFlags, pt);
}

int CPanelVirtualSpeaker::OnMouseOut(UINT nFlags, POINT pt) {
    UpdateCursor(FALSE);
    return CxSkinCtrl::OnMouseOut(nFlags, pt);
}

CLayerWnd* CPanelVirtualSpeaker::LayerFromPoint(POINT pt) {
    // Topmost first, in the reverse of the drawing order: the dragged speaker, the other
    // speakers from 7 down to 0, then the head beneath them.
    if (IsSpeakerIndex(m_nDragged) && m_pSpeakers[m_nDragged] != nullptr && m_pSpeakers[m_nDragged]->hitTest(pt)) {
        return m_pSpeakers[m_nDragged];
    }
    for (int i = kSpeakerCount - 1; i >= 0; --i) {
        if (m_pSpeakers[i] != nullptr && m_pSpeakers[i]->hitTest(pt)) {
            return m_pSpeakers[i];
        }
    }
    if (m_pHead != nullptr && m_pHead->hitTest(pt)) {
        return m_pHead;
    }
    return this;
}

BOOL CPanelVirtualSpeaker::NeedsAnimationRedraw() {
    if (m_hThread == nullptr) {
        return FALSE;
    }
    const float angle = m_angles[0];
    if (IsFloatEqual(angle, m_fLastReportedAngle, 0.03f)) {
        return FALSE;
    }
    m_fLastReportedAngle = angle;
    return TRUE;
}

void CPanelVirtualSpeaker::SetRotateMode(int nMode) {
    const int old = m_nRotateMode.load();
    if (old == nMode) {
        return;
    }
    // Stored before the thread starts, because ComputeStep reads it at once and makes no step in
    // mode 0 or 3. Changing between 1 and 2 needs no restart: the running thread picks up the
    // direction at its next step.
    m_nRotateMode.store(nMode);
    if (nMode == 1 || nMode == 2) {
        if (m_hThread == nullptr) {
            StartRotation();
        }
    } else if (nMode == 0 || nMode == 3) {
        StopRotation();
    }
}

// Sets the target window, the stop flag and the events before creating the thread, which uses them
// from its first step. If an event cannot be created, no thread starts and IsRotating stays FALSE.
void CPanelVirtualSpeaker::StartRotation() {
    CWnd* pOwner = GetOwnerWnd();
    m_hPostWnd = pOwner != nullptr ? pOwner->m_hWnd : nullptr;
    m_nStop.store(0);
    if (m_hStopEvent == nullptr) {
        m_hStopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    if (m_hDoneEvent == nullptr) {
        m_hDoneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (m_hStopEvent == nullptr || m_hDoneEvent == nullptr) {
        return;
    }
    ::ResetEvent(m_hDoneEvent);
    m_hThread = ::CreateThread(nullptr, 0, &CPanelVirtualSpeaker::RotationThread, this, 0, nullptr);
    if (m_hThread != nullptr) {
        ::SetThreadPriority(m_hThread, THREAD_PRIORITY_NORMAL);
    }
}

// Can be called repeatedly and without a running thread. It must not be called with m_stepLock
// held: the worker takes that lock in ComputeStep, and the join would wait for it forever.
void CPanelVirtualSpeaker::StopRotation() {
    // The flag ends the loop at its next check, and the event cuts the wait between steps short,
    // so stopping does not take a whole period.
    m_nStop.store(1);
    if (m_hStopEvent != nullptr) {
        ::SetEvent(m_hStopEvent);
        if (m_hThread != nullptr) {
            ::WaitForSingleObject(m_hDoneEvent, 5000);
            // The thread only computes and posts, so it always ends: waiting for it is a join,
            // and nothing of this panel is touched by it afterwards.
            ::WaitForSingleObject(m_hThread, INFINITE);
        }
    }
    // Closed after the join, as the worker waits on one event and sets the other. The null thread
    // handle is what IsRotating and Refresh go by.
    for (HANDLE* p : {&m_hThread, &m_hStopEvent, &m_hDoneEvent}) {
        if (*p != nullptr) {
            ::CloseHandle(*p);
            *p = nullptr;
        }
    }
    // Drops a step that was computed but not taken; its message may still be queued, and
    // OnLayerMessage ignores it once the flag is clear.
    CCriticalLockGuard guard(m_stepLock);
    m_bStepPending = false;
}

DWORD WINAPI CPanelVirtualSpeaker::RotationThread(LPVOID pParam) {
    auto* pPanel = static_cast<CPanelVirtualSpeaker*>(pParam);
    pPanel->RotationLoop();
    ::SetEvent(pPanel->m_hDoneEvent);
    return 0;
}

// Makes the first step at once, then one after each wait. A wait that ends in anything but a
// timeout, including a failure, leaves the loop, so it cannot spin without pausing.
void CPanelVirtualSpeaker::RotationLoop() {
    while (m_nStop.load() == 0) {
        ComputeStep();
        if (::WaitForSingleObject(m_hStopEvent, kStepPeriod) != WAIT_TIMEOUT || m_nStop.load() != 0) {
            break;
        }
    }
}

void CPanelVirtualSpeaker::ComputeStep() {
    const int mode = m_nRotateMode.load();
    if (mode != 1 && mode != 2) {
        return;
    }
    const float step = mode == 1 ? kTurnStep : -kTurnStep;
    bool bPost = false;
    {
        CCriticalLockGuard guard(m_stepLock);
        // A step the UI thread has not taken yet is turned further, so the set keeps its pace.
        const float* pFrom = m_bStepPending ? m_pendingAngles : m_angles;
        float next[kSpeakerCount];
        for (int i = 0; i < kSpeakerCount; ++i) {
            next[i] = i == kSubwoofer ? pFrom[i] : TurnSpeakerAngle(pFrom[i], step);
        }
        for (int i = 0; i < kSpeakerCount; ++i) {
            m_pendingAngles[i] = next[i];
        }
        // At most one step message is outstanding. If the UI thread is busy for three steps, it
        // finds a single message and angles turned by 0.105.
        bPost = !m_bStepPending;
        m_bStepPending = true;
    }
    // Posted outside the lock. After a failed post the flag has to be cleared, or later steps
    // would count as already announced and no message would be sent again; the next step then
    // starts from m_angles.
    if (bPost && (m_hPostWnd == nullptr ||
                  !::PostMessageW(m_hPostWnd, WM_SPEAKER_ROTATE_STEP, reinterpret_cast<WPARAM>(this), 0))) {
        CCriticalLockGuard guard(m_stepLock);
        m_bStepPending = false;
    }
}

LRESULT CPanelVirtualSpeaker::OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) {
    if (message != WM_SPEAKER_ROTATE_STEP) {
        return CxSkinCtrl::OnLayerMessage(message, lParam, reserved);
    }
    {
        CCriticalLockGuard guard(m_stepLock);
        // The step was dropped by StopRotation after its message had been posted.
        if (!m_bStepPending) {
            return 0;
        }
        for (int i = 0; i < kSubwoofer; ++i) {
            m_angles[i] = m_pendingAngles[i];
        }
        m_bStepPending = false;
    }
    // Moving, drawing and the listener calls happen after the lock is released, so they do not
    // hold up the worker.
    for (int i = 0; i < kSubwoofer; ++i) {
        MoveSpeaker(i);
    }
    Refresh();
    if (m_pListener != nullptr) {
        m_pListener->OnSpeakerAnglesChanged(m_angles, 0);
        m_pListener->OnSpeakerRotated();
    }
    return 0;
}
