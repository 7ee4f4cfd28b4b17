/*
 * A doubly linked list of untyped pointers with an item count. The nodes belong to the list and
 * come from nonpaged pool; the items stay the caller's, and removing a node does not free its
 * item. InsertByKey and FindById also read the items as ULONG records, with the sort key in word 0
 * and the id in word 1, so they suit only lists holding such records. The links are changed
 * without a lock, so callers have to serialise their changes.
 */
#include "KernelList.h"

namespace {

ULONG RecordWord(PVOID record, int word) {
    return static_cast<const ULONG*>(record)[word];
}

} // namespace

CKernelList::Node* CKernelList::NewNode(PVOID item) {
    // Zeroed memory leaves next and prev null; AddHead and AddTail set only one of them and rely
    // on the other being null.
    Node* node = static_cast<Node*>(AllocateZeroedPool(NonPagedPoolNx, sizeof(Node), kKernelListNodeTag));
    if (node != nullptr) {
        node->item = item;
    }
    return node;
}

CKernelList::Node* CKernelList::AddHead(PVOID item) {
    Node* node = NewNode(item);
    if (node == nullptr) {
        return nullptr;
    }
    node->next = m_Head;
    if (m_Head != nullptr) {
        m_Head->prev = node;
    } else {
        m_Tail = node;
    }
    m_Head = node;
    InterlockedIncrement(&m_Count);
    return node;
}

CKernelList::Node* CKernelList::AddTail(PVOID item) {
    Node* node = NewNode(item);
    if (node == nullptr) {
        return nullptr;
    }
    node->prev = m_Tail;
    if (m_Tail != nullptr) {
        m_Tail->next = node;
    } else {
        m_Head = node;
    }
    m_Tail = node;
    InterlockedIncrement(&m_Count);
    return node;
}

bool CKernelList::GetAt(LONG index, PVOID* item) const {
    // A refused index leaves *item untouched.
    if (index < 0 || index >= m_Count) {
        return false;
    }
    Node* node = m_Head;
    for (LONG i = 0; i < index && node != nullptr; ++i) {
        node = node->next;
    }
    if (node == nullptr) {
        return false;
    }
    *item = node->item;
    return true;
}

bool CKernelList::GetNext(Node*& position, PVOID* item) const {
    if (position == nullptr) {
        return false;
    }
    *item = position->item;
    // The position moves on before the caller sees the item, so the node just returned may be
    // removed without breaking the walk.
    position = position->next;
    return true;
}

// The node must belong to this list. A missing neighbour means it was at an end, so the head or
// tail moves instead.
void CKernelList::RemoveAt(Node* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        m_Head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        m_Tail = node->prev;
    }
    ExFreePoolWithTag(node, kKernelListNodeTag);
    InterlockedDecrement(&m_Count);
}

bool CKernelList::RemoveHead(PVOID* item) {
    if (item == nullptr || m_Head == nullptr) {
        return false;
    }
    *item = m_Head->item;
    // The item is read first because RemoveAt frees the node.
    RemoveAt(m_Head);
    return true;
}

// Keeps the list in descending key order, provided it was filled this way. The new record goes
// before the first one whose key is not larger: with keys 9, 5, 2, a new 5 lands ahead of the old
// 5, 12 becomes the head and 1 the tail.
NTSTATUS CKernelList::InsertByKey(PVOID record) {
    const ULONG key = RecordWord(record, 0);
    Node* at = nullptr;
    Node* node = m_Head;
    for (LONG walked = 0; node != nullptr && walked < m_Count; ++walked, node = node->next) {
        if (RecordWord(node->item, 0) <= key) {
            at = node;
            break;
        }
    }
    if (at == nullptr) {
        return AddTail(record) != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    // The head has no previous node, so the splice below would follow a null pointer.
    if (at == m_Head) {
        return AddHead(record) != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    node = NewNode(record);
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->prev = at->prev;
    node->next = at;
    // Must run before at->prev is overwritten, since it reaches the old neighbour through it.
    at->prev->next = node;
    at->prev = node;
    InterlockedIncrement(&m_Count);
    return STATUS_SUCCESS;
}

// Answers the first match from the head, or null. The node stays owned by the list and is valid
// only until it is removed.
CKernelList::Node* CKernelList::FindById(ULONG id) const {
    Node* node = m_Head;
    for (LONG walked = 0; node != nullptr && walked < m_Count; ++walked, node = node->next) {
        if (RecordWord(node->item, 1) == id) {
            return node;
        }
    }
    return nullptr;
}
