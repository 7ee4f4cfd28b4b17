/*
 * Models the kernel registry as an in-memory tree of keys, served through the Zw calls and through
 * kmodel helpers that take absolute paths. The Zw calls turn a handle into a shared node with
 * KeyOf, while the helpers walk down from the current root with FindLocked. Both work on the tree
 * under one mutex, normally taken through Lock, which also builds the default keys on first use. A
 * reset swaps in a new root and retires the old tree, so handles opened earlier go on working in
 * the tree they came from. A subtree can be saved as text and merged back later, with names
 * converted between UTF-16 and UTF-8 on the way.
 */
#include "cm_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "ex_pool.h"
#include "ke_context.h"
#include "ke_timer.h"
#include "io_internal.h"

namespace {

// One registry key. The name keeps the spelling it was created with, while the map keys are
// upper-case, so lookups ignore case and listings come out in upper-case order.
struct Node {
    std::u16string name;
    // Not owning, and null only for the unnamed root. Ownership runs from parent to child, so a
    // node held on its own does not keep its ancestors alive; the retired list does that.
    Node* parent = nullptr;
    std::map<std::u16string, std::shared_ptr<Node>> children; // by upper-case name
    std::map<std::u16string, kmodel::RegistryValue> values;   // by upper-case name
    LONGLONG lastWrite = 0;
};

// Body of a key object. Its shared pointer is what HeldOutside detects as an extra owner of the
// node.
struct KeyBody {
    std::shared_ptr<Node> node;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Node> root;
    std::vector<std::shared_ptr<Node>> retired; // earlier trees, kept for handles still open
};

// The instance is allocated once and never destroyed, so calls made while other static objects are
// being torn down still find a live mutex and tree.
Registry& TheRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

// Runs only the destructor, which gives up the share in the node; the storage was not allocated
// with new and is not freed here.
void DeleteKeyObject(PVOID object) {
    static_cast<KeyBody*>(object)->~KeyBody();
}

OBJECT_TYPE g_keyType{"Key", POOL_TAG("Key "), DeleteKeyObject};

using kmodel::detail::UpperName;

// Splits a path into its names; false for an empty name.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* names) {
    names->clear();
    size_t start = 0;
    // The comparison is <= so that a trailing backslash is noticed: for "a\" the second pass
    // starts at 2, equal to the size, finds an empty name and fails. For "a" start becomes 2, past
    // the size of 1, and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        if (end == start) {
            return false;
        }
        names->push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

LONGLONG Now() {
    LARGE_INTEGER time;
    KeQuerySystemTime(&time);
    return time.QuadPart;
}

Node* Child(Node* node, const std::u16string& name) {
    auto it = node->children.find(UpperName(name));
    return it == node->children.end() ? nullptr : it->second.get();
}

// Expects that no child of this name exists, since the assignment would replace it together with
// its subtree. Walk calls it only after Child has returned null.
Node* AddChild(Node* node, const std::u16string& name) {
    auto child = std::make_shared<Node>();
    child->name = name;
    child->parent = node;
    child->lastWrite = Now();
    Node* raw = child.get();
    node->children[UpperName(name)] = std::move(child);
    return raw;
}

// Gets the owning pointer for a raw node by looking it up in its parent's map. The root has no
// parent and is taken from the registry itself. The caller must hold the mutex.
std::shared_ptr<Node> Shared(Node* node) {
    if (node->parent == nullptr) {
        return TheRegistry().root;
    }
    return node->parent->children.at(UpperName(node->name));
}

// Resolves an absolute path ("\Registry\...") from the root, or the names below a node.
// With create, missing keys are made (all of them when createParents, otherwise only the last).
enum class Find { Open, CreateLast, CreateAll };

// The caller must hold the mutex. An empty name list yields the start node itself. On failure
// *found is left untouched, and with CreateLast nothing has been created, because a missing key
// before the last one ends the walk first.
NTSTATUS Walk(Node* start, const std::vector<std::u16string>& names, Find mode, Node** found, bool* created) {
    Node* node = start;
    for (size_t i = 0; i < names.size(); ++i) {
        Node* next = Child(node, names[i]);
        if (next == nullptr) {
            bool last = i + 1 == names.size();
            if (mode == Find::CreateAll || (mode == Find::CreateLast && last)) {
                next = AddChild(node, names[i]);
                if (created != nullptr) {
                    *created = true;
                }
            } else {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
        }
        node = next;
    }
    *found = node;
    return STATUS_SUCCESS;
}

// Absolute path: the names after the root, starting with "Registry".
bool AbsoluteNames(const std::u16string& path, std::vector<std::u16string>* names) {
    if (path.size() < 2 || path[0] != u'\\' || !SplitPath(path.substr(1), names)) {
        return false;
    }
    // Index 0 is valid because SplitPath succeeds only with at least one name. "\Registry\Machine"
    // gives "Registry" and "Machine", so "Registry" is an ordinary child of the unnamed root.
    return UpperName((*names)[0]) == u"REGISTRY";
}

// The mutex must already be held; it is not recursive, so calling Lock from here would block. Null
// means a malformed path or, with Find::Open, a missing key.
Node* FindLocked(const std::u16string& path, Find mode) {
    std::vector<std::u16string> names;
    if (!AbsoluteNames(path, &names)) {
        return nullptr;
    }
    Node* node = nullptr;
    // The status can be ignored because Walk sets node only on success, leaving the null from
    // above otherwise.
    Walk(TheRegistry().root.get(), names, mode, &node, nullptr);
    return node;
}

// Builds the path from the leaf upwards and stops before the unnamed root, so the result starts
// with "\Registry". It follows raw parent pointers, which is why a tree must stay whole while a
// handle reaches into it.
std::u16string PathOf(const Node* node) {
    std::u16string path;
    for (; node != nullptr && node->parent != nullptr; node = node->parent) {
        path = u"\\" + node->name + path;
    }
    return path;
}

// True while a key object outside the tree holds one of its nodes (the tree's own links hold each
// node once).
bool HeldOutside(const std::shared_ptr<Node>& node, long ownLinks) {
    // For a node with one link from its parent's map, a count of 2 means that a key object shares
    // it. One such node anywhere below is enough to keep the whole tree.
    if (node.use_count() > ownLinks) {
        return true;
    }
    for (const auto& [name, child] : node->children) {
        if (HeldOutside(child, 1)) {
            return true;
        }
    }
    return false;
}

// Runs with the mutex held, also from inside Lock, so it must use FindLocked and not the public
// helpers, which lock again.
void ResetLocked() {
    auto& registry = TheRegistry();
    // Earlier trees stay only while an open handle reaches into them.
    auto& retired = registry.retired;
    // The filter runs before the current root is added, while each retired tree has exactly one
    // link of its own, the one in this list. The tree retired below is therefore first examined at
    // the next reset.
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](const std::shared_ptr<Node>& tree) { return !HeldOutside(tree, 1); }),
                  retired.end());
    if (registry.root) {
        registry.retired.push_back(registry.root);
    }
    registry.root = std::make_shared<Node>();
    for (const char16_t* path :
         {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum",
          u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class",
          u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services", u"\\Registry\\Machine\\SOFTWARE"}) {
        FindLocked(path, Find::CreateAll);
    }
}

// Returns the held lock, so the caller must keep it in a variable for as long as it uses nodes.
// After it returns, the root is never null.
std::unique_lock<std::mutex> Lock() {
    std::unique_lock<std::mutex> lock(TheRegistry().mutex);
    if (!TheRegistry().root) {
        ResetLocked();
    }
    return lock;
}

void CheckPassive(const char* function) {
    kmodel::detail::CheckIrqlAtMost(function, PASSIVE_LEVEL);
}

// Copies the shared pointer before dropping the object reference, so the node stays valid for the
// caller even if the handle is closed meanwhile. It takes no registry lock, so callers run it
// before Lock.
NTSTATUS KeyOf(HANDLE handle, ACCESS_MASK access, std::shared_ptr<Node>* node) {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, access, &g_keyType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *node = static_cast<KeyBody*>(object)->node;
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

// Common path of ZwCreateKey and ZwOpenKey. With a root directory the name is relative to that
// key, even one in a retired tree; otherwise it must be absolute.
NTSTATUS OpenOrCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, Find mode,
                      PULONG disposition) {
    if (handle == nullptr || attributes == nullptr || attributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string name = kmodel::ToU16(attributes->ObjectName);
    std::vector<std::u16string> names;
    std::shared_ptr<Node> start;
    if (attributes->RootDirectory != nullptr) {
        NTSTATUS status = KeyOf(attributes->RootDirectory, 0, &start);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // An empty relative name is allowed and opens the root directory key again through a new
        // handle. A leading backslash gives an empty first name and is refused.
        if (!name.empty() && !SplitPath(name, &names)) {
            return STATUS_OBJECT_NAME_INVALID;
        }
    } else if (!AbsoluteNames(name, &names)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    // The object is made before the tree is touched, so running out of memory here leaves no newly
    // created key behind.
    PVOID object = kmodel::CreateObject(&g_keyType, sizeof(KeyBody));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The body must be constructed before any path reaches ObDereferenceObject, because the type's
    // delete routine runs its destructor.
    auto* body = new (object) KeyBody;
    bool created = false;
    NTSTATUS status;
    {
        auto lock = Lock();
        Node* node = nullptr;
        status = Walk(start ? start.get() : TheRegistry().root.get(), names, mode, &node, &created);
        if (NT_SUCCESS(status)) {
            // Storing the shared pointer under the lock makes the node count as held before a
            // reset can look at it.
            body->node = Shared(node);
        }
    }
    if (NT_SUCCESS(status)) {
        *handle = kmodel::CreateHandle(object, access, (attributes->Attributes & OBJ_KERNEL_HANDLE) != 0);
        if (disposition != nullptr) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
    }
    // Both outcomes give up the reference that came with CreateObject; after a failed walk no
    // handle was made for the object.
    ObDereferenceObject(object);
    return status;
}

// Copies a record whose fixed part is fixedSize bytes and whose whole is the given bytes.
NTSTATUS Answer(const std::vector<UCHAR>& record, ULONG fixedSize, PVOID buffer, ULONG length,
                PULONG resultLength) {
    // The full size is reported before the length checks, so a caller can ask with a short buffer
    // and then allocate. A DWORD value gives a 16-byte record with a 12-byte fixed part: length 8
    // is too small and copies nothing, 12 to 15 copies the fixed part and returns overflow, and 16
    // succeeds.
    if (resultLength != nullptr) {
        *resultLength = static_cast<ULONG>(record.size());
    }
    if (length < fixedSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (length < record.size()) {
        std::memcpy(buffer, record.data(), fixedSize);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, record.data(), record.size());
    return STATUS_SUCCESS;
}

// Copies bytes instead of storing through a cast pointer, so the offset needs no alignment. The
// record must already be large enough.
template <typename T> void Put(std::vector<UCHAR>& record, size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof(T));
}

// Text form helpers.
const char* kHex = "0123456789abcdef";

// Escapes quotes and backslashes so that the first bare quote ends the name; ParseValueLine undoes
// this.
std::string Quote(const std::u16string& name) {
    std::string out = "\"";
    for (char c : kmodel::ToUtf8(name)) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Reads one line of the form "name"=type:hex. For example, "Start"=4:03000000 gives the name
// Start, type 4 and the bytes 03 00 00 00. The name may be empty, and so may the data after the
// colon.
bool ParseValueLine(const std::string& line, kmodel::RegistryValue* value) {
    if (line.empty() || line[0] != '"') {
        return false;
    }
    std::string name;
    size_t i = 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') {
            if (++i == line.size()) {
                return false;
            }
        }
        name += line[i];
    }
    // Also catches a name without a closing quote, because i then equals the line size.
    if (i + 1 >= line.size() || line[i + 1] != '=') {
        return false;
    }
    size_t colon = line.find(':', i + 2);
    if (colon == std::string::npos || colon == i + 2) {
        return false;
    }
    unsigned long type = 0;
    for (size_t k = i + 2; k < colon; ++k) {
        if (line[k] < '0' || line[k] > '9') {
            return false;
        }
        type = type * 10 + static_cast<unsigned long>(line[k] - '0');
    }
    std::string hex = line.substr(colon + 1);
    if (hex.size() % 2 != 0) {
        return false;
    }
    value->data.clear();
    for (size_t k = 0; k < hex.size(); k += 2) {
        const char* high = std::strchr(kHex, hex[k]);
        const char* low = std::strchr(kHex, hex[k + 1]);
        // The zero tests are needed because strchr also matches the terminator of kHex, which
        // would give a digit of 16. Only lower-case hex digits are accepted, as SaveNode writes
        // them.
        if (hex[k] == 0 || hex[k + 1] == 0 || high == nullptr || low == nullptr) {
            return false;
        }
        value->data.push_back(static_cast<UCHAR>((high - kHex) * 16 + (low - kHex)));
    }
    value->name = kmodel::FromUtf8(name);
    value->type = static_cast<ULONG>(type);
    return true;
}

// Writes a key before its subkeys, each under its absolute path, so the text can be loaded without
// knowing which subtree was saved. A key without values still gets its header line.
void SaveNode(const Node* node, std::ostream& out) {
    out << "[" << kmodel::ToUtf8(PathOf(node)) << "]\n";
    for (const auto& [key, value] : node->values) {
        out << Quote(value.name) << "=" << value.type << ":";
        for (UCHAR byte : value.data) {
            out << kHex[byte >> 4] << kHex[byte & 15];
        }
        out << "\n";
    }
    for (const auto& [key, child] : node->children) {
        SaveNode(child.get(), out);
    }
}

} // namespace

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
    UNREFERENCED_PARAMETER(TitleIndex);
    UNREFERENCED_PARAMETER(Class);
    UNREFERENCED_PARAMETER(CreateOptions);
    CheckPassive("ZwCreateKey");
    // CreateLast requires the parent key to exist. An existing key is simply opened, and the
    // disposition tells the two cases apart.
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, Find::CreateLast, Disposition);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    CheckPassive("ZwOpenKey");
    return OpenOrCreate(KeyHandle, DesiredAccess, ObjectAttributes, Find::Open, nullptr);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength) {
    CheckPassive("ZwQueryValueKey");
    std::shared_ptr<Node> node;
    NTSTATUS status = KeyOf(KeyHandle, KEY_QUERY_VALUE, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (KeyValueInformationClass != KeyValuePartialInformation) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // The record is put together under the lock and copied to the caller's buffer by Answer after
    // the lock is released.
    std::vector<UCHAR> record;
    {
        auto lock = Lock();
        auto it = node->values.find(UpperName(kmodel::ToU16(ValueName)));
        if (it == node->values.end()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        const auto& data = it->second.data;
        const size_t fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        // The zero fill also supplies the title index, which is not set separately.
        record.assign(fixed + data.size(), 0);
        Put<ULONG>(record, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), it->second.type);
        Put<ULONG>(record, offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength),
                   static_cast<ULONG>(data.size()));
        if (!data.empty()) {
            std::memcpy(record.data() + fixed, data.data(), data.size());
        }
    }
    return Answer(record, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), KeyValueInformation, Length,
                  ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
    UNREFERENCED_PARAMETER(TitleIndex);
    CheckPassive("ZwSetValueKey");
    std::shared_ptr<Node> node;
    NTSTATUS status = KeyOf(KeyHandle, KEY_SET_VALUE, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (DataSize != 0 && Data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    kmodel::RegistryValue value;
    value.name = kmodel::ToU16(ValueName);
    value.type = Type;
    value.data.assign(static_cast<const UCHAR*>(Data), static_cast<const UCHAR*>(Data) + DataSize);
    auto lock = Lock();
    // The map key is computed from value.name before the value is moved, since std::move is only a
    // cast and the move happens inside the assignment. An existing value is replaced, including
    // the spelling of its name.
    node->values[UpperName(value.name)] = std::move(value);
    node->lastWrite = Now();
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    CheckPassive("ZwDeleteValueKey");
    std::shared_ptr<Node> node;
    NTSTATUS status = KeyOf(KeyHandle, KEY_SET_VALUE, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto lock = Lock();
    if (node->values.erase(UpperName(kmodel::ToU16(ValueName))) == 0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    node->lastWrite = Now();
    return STATUS_SUCCESS;
}

// Basic information carries only the key's own name, name information its full path. Lengths are
// in bytes without a terminator: "Enum" gives 8.
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                    ULONG Length, PULONG ResultLength) {
    CheckPassive("ZwQueryKey");
    std::shared_ptr<Node> node;
    NTSTATUS status = KeyOf(KeyHandle, 0, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::vector<UCHAR> record;
    ULONG fixed = 0;
    {
        auto lock = Lock();
        if (KeyInformationClass == KeyBasicInformation) {
            fixed = offsetof(KEY_BASIC_INFORMATION, Name);
            ULONG bytes = static_cast<ULONG>(node->name.size() * sizeof(WCHAR));
            record.assign(fixed + bytes, 0);
            Put<LONGLONG>(record, offsetof(KEY_BASIC_INFORMATION, LastWriteTime), node->lastWrite);
            Put<ULONG>(record, offsetof(KEY_BASIC_INFORMATION, NameLength), bytes);
            std::memcpy(record.data() + fixed, node->name.data(), bytes);
        } else if (KeyInformationClass == KeyNameInformation) {
            fixed = offsetof(KEY_NAME_INFORMATION, Name);
            std::u16string path = PathOf(node.get());
            ULONG bytes = static_cast<ULONG>(path.size() * sizeof(WCHAR));
            record.assign(fixed + bytes, 0);
            Put<ULONG>(record, offsetof(KEY_NAME_INFORMATION, NameLength), bytes);
            std::memcpy(record.data() + fixed, path.data(), bytes);
        } else {
            return STATUS_NOT_IMPLEMENTED;
        }
    }
    return Answer(record, fixed, KeyInformation, Length, ResultLength);
}

namespace kmodel {

namespace detail {

// The message knows two limits, so any value of highest other than PASSIVE_LEVEL is reported as
// DISPATCH_LEVEL.
void CheckIrqlAtMost(const char* function, KIRQL highest) {
    if (KeGetCurrentIrql() > highest) {
        Violation(std::string(function) + " above " +
                  (highest == PASSIVE_LEVEL ? "PASSIVE_LEVEL" : "DISPATCH_LEVEL"));
    }
}

std::u16string UpperName(std::u16string text) {
    for (auto& c : text) {
        c = RtlUpcaseUnicodeChar(c);
    }
    return text;
}

} // namespace detail

void RegistryReset() {
    // Takes the mutex directly, because Lock would first build a default tree on an unused
    // registry, only for the reset to retire it.
    std::lock_guard<std::mutex> guard(TheRegistry().mutex);
    ResetLocked();
}

// Makes all missing keys on the way, unlike ZwCreateKey, so false means that the path is
// malformed.
bool RegistryCreateKey(const std::u16string& path) {
    auto lock = Lock();
    return FindLocked(path, Find::CreateAll) != nullptr;
}

bool RegistryKeyExists(const std::u16string& path) {
    auto lock = Lock();
    return FindLocked(path, Find::Open) != nullptr;
}

bool RegistrySetValue(const std::u16string& path, const std::u16string& name, ULONG type,
                      const std::vector<UCHAR>& data) {
    auto lock = Lock();
    Node* node = FindLocked(path, Find::CreateAll);
    if (node == nullptr) {
        return false;
    }
    node->values[UpperName(name)] = RegistryValue{name, type, data};
    node->lastWrite = Now();
    return true;
}

bool RegistrySetDword(const std::u16string& path, const std::u16string& name, ULONG value) {
    std::vector<UCHAR> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    return RegistrySetValue(path, name, REG_DWORD, data);
}

bool RegistrySetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) {
    // The extra zeroed element is the terminator, which counts towards the data size: "ab" is
    // stored as 6 bytes.
    std::vector<UCHAR> data((value.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data(), value.data(), value.size() * sizeof(WCHAR));
    return RegistrySetValue(path, name, REG_SZ, data);
}

bool RegistryGetValue(const std::u16string& path, const std::u16string& name, RegistryValue* value) {
    auto lock = Lock();
    Node* node = FindLocked(path, Find::Open);
    if (node == nullptr) {
        return false;
    }
    auto it = node->values.find(UpperName(name));
    if (it == node->values.end()) {
        return false;
    }
    *value = it->second;
    return true;
}

// Returns copies, so the result stays usable after the lock is gone. A missing key and a key
// without values both give an empty list.
std::vector<RegistryValue> RegistryValues(const std::u16string& path) {
    std::vector<RegistryValue> values;
    auto lock = Lock();
    if (Node* node = FindLocked(path, Find::Open)) {
        for (const auto& [key, value] : node->values) {
            values.push_back(value);
        }
    }
    return values;
}

std::vector<std::u16string> RegistrySubkeys(const std::u16string& path) {
    std::vector<std::u16string> names;
    auto lock = Lock();
    if (Node* node = FindLocked(path, Find::Open)) {
        for (const auto& [key, child] : node->children) {
            names.push_back(child->name);
        }
    }
    return names;
}

bool RegistrySave(const std::string& file, const std::u16string& path) {
    std::ostringstream text;
    {
        auto lock = Lock();
        Node* node = FindLocked(path, Find::Open);
        if (node == nullptr) {
            return false;
        }
        SaveNode(node, text);
    }
    // The text goes to a temporary file first and is renamed only when complete, so a failed write
    // leaves an earlier file as it was. The mutex is no longer held during the file work.
    std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Flushing before the test brings out write errors that would otherwise stay hidden in the
        // buffer. The stream is closed by the end of this block, before the rename.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Parses the whole file before changing anything, so a malformed line leaves the registry
// untouched. Loading merges: keys and values not named in the file remain, and a later duplicate
// value wins.
bool RegistryLoad(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<std::pair<std::u16string, RegistryValue>> entries;
    // Kept apart from the values so that keys without any are created too.
    std::vector<std::u16string> keys;
    std::u16string current;
    std::vector<std::u16string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                return false;
            }
            current = FromUtf8(line.substr(1, line.size() - 2));
            if (!AbsoluteNames(current, &names)) {
                return false;
            }
            keys.push_back(current);
            continue;
        }
        RegistryValue value;
        // A value line before the first key header has no key to belong to and fails the load.
        if (current.empty() || !ParseValueLine(line, &value)) {
            return false;
        }
        entries.emplace_back(current, std::move(value));
    }
    // Each helper call takes the mutex itself, so it must not be held here, and other threads can
    // see a partly loaded tree.
    for (const auto& key : keys) {
        RegistryCreateKey(key);
    }
    for (const auto& [key, value] : entries) {
        RegistrySetValue(key, value.name, value.type, value.data);
    }
    return true;
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair into one code point: D83D DE00 becomes 0x1F600, written as F0 9F
        // 98 80. An unpaired surrogate is written as three bytes, which FromUtf8 turns back into
        // the same unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (extra != 0) {
            // The mask strips the length bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
            // three following bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            c = byte & (0x3F >> extra);
        }
        ++i;
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string ToU16(PCUNICODE_STRING text) {
    if (text == nullptr || text->Buffer == nullptr) {
        return {};
    }
    // Length counts bytes and the buffer need not end in a zero, so the size comes from Length
    // alone. Null input gives an empty string, which as a value name selects the value with the
    // empty name.
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

} // namespace kmodel
