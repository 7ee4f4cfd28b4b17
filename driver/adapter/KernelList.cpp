#include "KernelList.h"

namespace {
constexpr ULONG kListTag = POOL_TAG("Lis");
}

CKernelList::Node* CKernelList::NewNode(PVOID item) {
    Node* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), kListTag));
    if (node != nullptr) {
        node->next = nullptr;
        node->prev = nullptr;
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
    position = position->next;
    return true;
}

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
    ExFreePoolWithTag(node, kListTag);
    InterlockedDecrement(&m_Count);
}

bool CKernelList::RemoveHead(PVOID* item) {
    if (item == nullptr || m_Head == nullptr) {
        return false;
    }
    *item = m_Head->item;
    RemoveAt(m_Head);
    return true;
}
