// Fuzzes property writes through the WIA service stand-in: a driver declares
// some properties of an item with valid values of every kind (none, range,
// long, GUID and string lists, flags), then the input writes values of any
// type (vectors, strings with any characters, unsupported types, null
// strings) through the service functions and the application's write path,
// reads them back and asks for their attributes.
//
// A write to a declared property with a type the store carries reads back
// equal, old values follow the application's writes, unknown properties
// and types are refused, and once the item is gone no string or task memory
// block is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/wia/Properties.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

using wiaservc::ItemContext;

// Aborting makes the fuzzer keep the input that got here. The number printed depends on the
// caller: a property id for most checks, the HRESULT where a result code was wrong, a count for
// leaks.
[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "fuzz_wiaservc_properties: %s (%ld)\n", what, value);
    std::abort();
}

// A cursor over the input that can't fail: once the bytes run out, byte() returns 0 and the wider
// reads built on it return 0 too. Callers may therefore read without checking for the end, and an
// operation cut short still completes with zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return u16() | std::uint32_t{u16()} << 16; }
    GUID guid() {
        GUID g{};
        g.Data1 = u32();
        g.Data2 = u16();
        g.Data3 = u16();
        for (BYTE& b : g.Data4) {
            b = byte();
        }
        return g;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Ids the item may declare; the last ones never are.
constexpr PROPID kIds[] = {4098, 4099, 4100, 4101, 4102, 4103, 4104, 4105, 9000, 9001};
// Only the first eight ids, 4098 to 4105, are ever passed to the declaring calls. 9000 and 9001
// stay unknown, so the refusal paths can be reached whatever has been declared.
constexpr std::size_t kDeclarable = 8;

// Picks from declarable and undeclarable ids alike: byte 3 gives 4101, byte 18 gives 9000 (18 % 10
// is 8). An exhausted input gives 4098.
PROPID pickId(Input& in) {
    return kIds[in.byte() % std::size(kIds)];
}

// Values built from the input own their memory until handed to clear().
class Values {
public:
    // The strings are freed here and the blocks go with their vectors. Variants made by this class
    // only borrow both, so they must not be passed to PropVariantClear, which would free the
    // strings a second time.
    ~Values() {
        for (BSTR s : strings_) {
            SysFreeString(s);
        }
    }
    // The first byte chooses between a null string (0xFF) and a string of 0 to 47 units: byte 50
    // gives 2 units, and byte 48 gives an empty string, which the comparisons below keep distinct
    // from null.
    BSTR string(Input& in) {
        const std::uint8_t length = in.byte();
        if (length == 0xFF) {
            return nullptr;
        }
        std::vector<WCHAR> text(length % 48);
        for (WCHAR& c : text) {
            c = in.u16();  // any unit: NULs, lone surrogates
        }
        BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        strings_.push_back(s);
        return s;
    }
    template <class T>
    T* array(std::size_t count) {
        // The extra byte keeps data() non-null for a count of 0, so empty arrays are passed with a
        // real pointer. Growing blocks_ moves the inner vectors without moving their buffers, so
        // pointers returned earlier remain valid.
        blocks_.emplace_back(count * sizeof(T) + 1);
        return reinterpret_cast<T*>(blocks_.back().data());
    }
    // An array of count elements, each made in turn from the input.
    template <class T, class Make>
    T* filled(std::size_t count, Make make) {
        // The array is taken before its elements are made. make() may add to strings_, as the
        // string arrays do, without disturbing it.
        T* elements = array<T>(count);
        for (std::size_t i = 0; i < count; ++i) {
            elements[i] = make();
        }
        return elements;
    }
    PROPVARIANT variant(Input& in) {
        PROPVARIANT v{};
        // Cases 0 to 8 build well-formed values of chosen types. The remaining carried types, such
        // as VT_I2, VT_LPWSTR or a vector of VT_UI2, come up only when the default case happens to
        // draw their number.
        switch (in.byte() % 10) {
            case 0:
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(in.u32());
                break;
            case 1:
                v.vt = VT_UI4;
                v.ulVal = in.u32();
                break;
            case 2:
                v.vt = VT_BSTR;
                v.bstrVal = string(in);
                break;
            case 3: {
                v.vt = VT_CLSID;
                auto* g = array<GUID>(1);
                *g = in.guid();
                // Dropping the pointer leaks nothing, because the block stays owned by blocks_.
                v.puuid = in.byte() == 0xFF ? nullptr : g;
                break;
            }
            case 4: {
                v.vt = VT_VECTOR | VT_I4;
                // The count is read before the elements, and may be 0; the vector then has a
                // non-null pointer and no elements.
                const ULONG count = in.byte() % 16;
                LONG* values = filled<LONG>(count, [&] { return static_cast<LONG>(in.u32()); });
                v.cal = {count, values};
                break;
            }
            case 5: {
                v.vt = VT_VECTOR | VT_BSTR;
                const ULONG count = in.byte() % 6;
                // Elements can be null strings as well as empty ones, so copying and comparing
                // must handle a null inside the vector.
                BSTR* values = filled<BSTR>(count, [&] { return string(in); });
                v.cabstr = {count, values};
                break;
            }
            case 6:
                v.vt = VT_R8;
                // Dividing by 7 gives fractional values, such as 22 / 7, whose bits must survive
                // the round trip exactly: same() compares the raw value field, not the number.
                v.dblVal = static_cast<double>(static_cast<LONG>(in.u32())) / 7;
                break;
            case 7:
                v.vt = VT_EMPTY;
                break;
            case 8: {
                v.vt = VT_VECTOR | VT_CLSID;
                const ULONG count = in.byte() % 4;
                GUID* values = filled<GUID>(count, [&] { return in.guid(); });
                v.cauuid = {count, values};
                break;
            }
            default:
                v.vt = static_cast<VARTYPE>(in.u16());  // perhaps no type the store carries
                // The value field stays zero because the type is arbitrary: a type that holds a
                // pointer then sees null, and a vector sees a count of 0, rather than input bytes
                // taken for an address.
                v.hVal = 0;
                break;
        }
        return v;
    }

private:
    std::vector<BSTR> strings_;
    std::vector<std::vector<std::uint8_t>> blocks_;
};

// The harness's own statement of which types the store accepts; writeMultiple and
// writeByApplication predict success or refusal from it. If the store's set changes, this list
// must change with it, and a type added here also needs a case in same(), whose default reports
// inequality. VT_EMPTY counts as carried, so writing an empty value must succeed.
bool carried(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_BSTR:
        case VT_LPWSTR:
        case VT_CLSID:
        case VT_VECTOR | VT_UI1:
        case VT_VECTOR | VT_UI2:
        case VT_VECTOR | VT_I4:
        case VT_VECTOR | VT_UI4:
        case VT_VECTOR | VT_CLSID:
        case VT_VECTOR | VT_BSTR:
            return true;
        default:
            return false;
    }
}

// Null equals only null, so a null string read back as an empty one is a mismatch. Lengths come
// from SysStringLen rather than a terminator because the text may contain NULs: two strings of 3
// units that differ only after a NUL in the middle are unequal.
bool sameString(BSTR a, BSTR b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return SysStringLen(a) == SysStringLen(b) &&
           std::memcmp(a, b, SysStringLen(a) * sizeof(WCHAR)) == 0;
}

// Compares counts, then raw element bytes, which is enough for integers. With a count of 0 the
// pointers are not looked at, so a copy may hold null where the original had a block.
template <class Counted>
bool sameElements(const Counted& a, const Counted& b) {
    return a.cElems == b.cElems &&
           (a.cElems == 0 || std::memcmp(a.pElems, b.pElems, a.cElems * sizeof *a.pElems) == 0);
}

// Deep equality for every type the store carries (the input can name any).
bool same(const PROPVARIANT& a, const PROPVARIANT& b) {
    // The type must match too: VT_I4 and VT_UI4 with identical bits are different values.
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
        case VT_EMPTY:
            return true;
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
            return a.uhVal == b.uhVal;  // copies keep the whole value field
        case VT_LPWSTR:
            return a.pwszVal == nullptr || b.pwszVal == nullptr
                       ? a.pwszVal == b.pwszVal
                       : std::u16string_view(a.pwszVal) == std::u16string_view(b.pwszVal);
        case VT_BSTR:
            return sameString(a.bstrVal, b.bstrVal);
        case VT_CLSID:
            return a.puuid == nullptr || b.puuid == nullptr
                       ? a.puuid == b.puuid
                       : std::memcmp(a.puuid, b.puuid, sizeof(GUID)) == 0;
        case VT_VECTOR | VT_UI1:
            return sameElements(a.caub, b.caub);
        case VT_VECTOR | VT_UI2:
            return sameElements(a.caui, b.caui);
        case VT_VECTOR | VT_I4:
            return sameElements(a.cal, b.cal);
        case VT_VECTOR | VT_UI4:
            return sameElements(a.caul, b.caul);
        case VT_VECTOR | VT_CLSID:
            return a.cauuid.cElems == b.cauuid.cElems &&
                   (a.cauuid.cElems == 0 || std::memcmp(a.cauuid.pElems, b.cauuid.pElems,
                                                        a.cauuid.cElems * sizeof(GUID)) == 0);
        case VT_VECTOR | VT_BSTR:
            if (a.cabstr.cElems != b.cabstr.cElems) {
                return false;
            }
            // Elements are compared one by one because a deep copy holds other pointers; comparing
            // the arrays' bytes would fail on equal text.
            for (ULONG i = 0; i < a.cabstr.cElems; ++i) {
                if (!sameString(a.cabstr.pElems[i], b.cabstr.pElems[i])) {
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

// Owns one item context for the length of an input. Copying is disabled because each copy would
// close the same context in its destructor.
class Item {
public:
    Item() : context_(ItemContext::open(nullptr)) {}
    ~Item() { ItemContext::close(context_); }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    BYTE* context() const { return context_; }
    // The store is looked up from the context at each call, and the reference is good only while
    // the item is open.
    wiaservc::PropertyStore& store() const { return ItemContext::find(context_)->properties(); }
    bool declared(PROPID id) const { return store().exists(id); }

    // The stored value, a deep copy (cleared by the caller).
    PROPVARIANT value(PROPID id, PROPVARIANT* old = nullptr) const {
        // A failed read aborts, so callers use this only for ids known to be declared. When old is
        // given, it receives a second value that the caller must clear as well.
        PROPVARIANT v{};
        if (FAILED(store().read(id, &v, old))) {
            fail("read of a stored value", static_cast<long>(id));
        }
        return v;
    }

    void expectStored(PROPID id, const PROPVARIANT& written) const {
        PROPVARIANT v = value(id);
        // The comparison has to come before the clear, which frees the memory it reads. The
        // written value belongs to the caller and is left alone.
        const bool equal = same(v, written);
        PropVariantClear(&v);
        if (!equal) {
            fail("a written value did not read back", static_cast<long>(id));
        }
    }

private:
    BYTE* context_;
};

// Declares the ids whose bit is set in one mask byte: 0x05 takes 4098 and 4100. It also runs again
// between other operations, so an id may be redeclared with another kind of valid values; ids
// whose bit is clear are left as they were.
void declare(Item& item, Input& in, Values& values) {
    const std::uint8_t mask = in.byte();
    WCHAR name[] = u"Property";
    for (std::size_t i = 0; i < kDeclarable; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        PROPID id = kIds[i];
        // Every property gets the same name, so the checks rest on ids alone.
        LPOLESTR names[] = {name};
        if (wiasSetItemPropNames(item.context(), 1, &id, names) != S_OK) {
            fail("declaring a property", static_cast<long>(id));
        }
        WIA_PROPERTY_INFO info{};
        info.lAccessFlags = WIA_PROP_RW;
        const std::uint8_t form = in.byte();
        switch (form % 6) {
            case 0:
                info.lAccessFlags |= WIA_PROP_NONE;
                info.vt = VT_I4;
                break;
            case 1:
                info.lAccessFlags |= WIA_PROP_RANGE;
                info.vt = VT_I4;
                // The four numbers are taken as they come, with nothing ordering the limits, so a
                // range may be inverted and must still be accepted.
                info.ValidVal.Range = {static_cast<LONG>(in.u32()), static_cast<LONG>(in.u32()),
                                       static_cast<LONG>(in.u32()), static_cast<LONG>(in.u32())};
                break;
            case 2: {
                info.lAccessFlags |= WIA_PROP_LIST;
                info.vt = VT_I4;
                const LONG count = in.byte() % 12;
                LONG* list = values.filled<LONG>(static_cast<std::size_t>(count),
                                                 [&] { return static_cast<LONG>(in.u32()); });
                // The value beside the count is drawn separately after the list, so it need not be
                // one of the list's entries. The list itself may be empty.
                info.ValidVal.List = {count, static_cast<LONG>(in.u32()),
                                      reinterpret_cast<BYTE*>(list)};
                break;
            }
            case 3: {
                info.lAccessFlags |= WIA_PROP_LIST;
                info.vt = VT_CLSID;
                const LONG count = in.byte() % 4;
                GUID* list =
                    values.filled<GUID>(static_cast<std::size_t>(count), [&] { return in.guid(); });
                info.ValidVal.ListGuid = {count, in.guid(), list};
                break;
            }
            case 4: {
                info.lAccessFlags |= WIA_PROP_LIST;
                info.vt = VT_BSTR;
                const LONG count = in.byte() % 4;
                BSTR* list = values.filled<BSTR>(static_cast<std::size_t>(count),
                                                 [&] { return values.string(in); });
                // The strings in the list and the one beside it remain owned by values, which
                // frees them after the item has closed.
                info.ValidVal.ListBStr = {count, values.string(in), list};
                break;
            }
            default:
                info.lAccessFlags |= WIA_PROP_FLAG;
                info.vt = VT_I4;
                info.ValidVal.Flag = {static_cast<LONG>(in.u32()), static_cast<LONG>(in.u32())};
                break;
        }
        PROPSPEC spec{};
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = id;
        if (wiasSetItemPropAttribs(item.context(), 1, &spec, &info) != S_OK) {
            fail("setting valid values", static_cast<long>(id));
        }
    }
}

// Writes through one of the three single-value functions and builds in written the variant
// expected back. Neither the declared type nor the valid values play a part in the expectation: a
// string written to a property declared as a VT_I4 range must succeed and read back as VT_BSTR.
void writeOne(Item& item, Input& in, Values& values) {
    const PROPID id = pickId(in);
    // Asked before the write, so a call that created an unknown property and reported success
    // would still be caught.
    const bool declared = item.declared(id);
    PROPVARIANT written{};
    HRESULT hr = E_FAIL;
    switch (in.byte() % 3) {
        case 0:
            written.vt = VT_I4;
            written.lVal = static_cast<LONG>(in.u32());
            hr = wiasWritePropLong(item.context(), id, written.lVal);
            break;
        case 1:
            written.vt = VT_BSTR;
            written.bstrVal = values.string(in);
            hr = wiasWritePropStr(item.context(), id, written.bstrVal);
            break;
        default: {
            written.vt = VT_CLSID;
            GUID* g = values.array<GUID>(1);
            *g = in.guid();
            written.puuid = g;
            hr = wiasWritePropGuid(item.context(), id, *g);
            break;
        }
    }
    // A declared id must give exactly S_OK and an undeclared one exactly E_INVALIDARG. The second
    // half is needed because the first would let any other non-S_OK code pass for an unknown id.
    if (declared != (hr == S_OK) || (!declared && hr != E_INVALIDARG)) {
        fail("single write result", hr);
    }
    if (declared) {
        item.expectStored(id, written);
    }
}

void writeMultiple(Item& item, Input& in, Values& values) {
    const LONG count = in.byte() % 5;
    std::vector<PROPSPEC> specs(static_cast<std::size_t>(count));
    std::vector<PROPVARIANT> written(static_cast<std::size_t>(count));
    // The index of the first entry that must be refused, either for its id or for its type; count
    // means that none is. Later bad entries don't move it. A count of 0 therefore expects S_OK.
    LONG expectedStop = count;
    for (LONG i = 0; i < count; ++i) {
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = pickId(in);
        written[i] = values.variant(in);
        if (expectedStop == count && (!item.declared(specs[i].propid) || !carried(written[i].vt))) {
            expectedStop = i;
        }
    }
    const HRESULT hr = wiasWriteMultiple(item.context(), count, specs.data(), written.data());
    if ((hr == S_OK) != (expectedStop == count)) {
        fail("multiple write result", hr);
    }
    // Each value written before the first refusal stands, unless a later one
    // of the same call overwrote it.
    for (LONG i = 0; i < expectedStop; ++i) {
        bool overwritten = false;
        for (LONG j = i + 1; j < expectedStop; ++j) {
            // Only entries before the stop count as overwriting. With ids 4098, 4099, 4098 all
            // accepted, entry 0 is skipped and entries 1 and 2 are checked. With 4098, 9000, 4098,
            // entry 0 is checked, so a call that carried on past the refusal and stored a
            // different value is caught.
            overwritten = overwritten || specs[j].propid == specs[i].propid;
        }
        if (!overwritten) {
            item.expectStored(specs[i].propid, written[i]);
        }
    }
}

// The application's path: the old value is kept for validation and can be
// put back.
void writeByApplication(Item& item, Input& in, Values& values) {
    const PROPID id = pickId(in);
    const PROPVARIANT value = values.variant(in);
    // Drawn before the id is checked, so the operation uses up the same input bytes whether or not
    // the property is declared.
    const bool restore = (in.byte() & 1) != 0;
    if (!item.declared(id)) {
        // An unknown id gives E_INVALIDARG whatever the type of the value, even one the store
        // doesn't carry.
        if (item.store().writeByApplication(id, value) != E_INVALIDARG) {
            fail("application write to an unknown property", static_cast<long>(id));
        }
        return;
    }
    // This must be a deep copy taken ahead of the write, as it is the only record of what the old
    // value should be.
    PROPVARIANT before = item.value(id);
    const HRESULT hr = item.store().writeByApplication(id, value);
    if ((hr == S_OK) != carried(value.vt)) {
        fail("application write result", hr);
    }
    if (hr == S_OK) {
        // An empty value before the write leaves no old value: the old one
        // then reads as the current one, and nothing is put back.
        const PROPVARIANT& expectedOld = before.vt == VT_EMPTY ? value : before;
        PROPVARIANT old{};
        PROPVARIANT now = item.value(id, &old);
        const bool ok = same(now, value) && same(old, expectedOld);
        PropVariantClear(&now);
        PropVariantClear(&old);
        if (!ok) {
            fail("application write or its old value", static_cast<long>(id));
        }
        if (restore) {
            item.store().restoreOld(id);
            item.expectStored(id, expectedOld);
        }
    }
    PropVariantClear(&before);
}

// Results are checked only for unknown ids: E_INVALIDARG if the property must exist, S_FALSE if it
// need not. A declared property may currently hold another type than the one asked for, so nothing
// is asserted about its result; the call still has to keep its memory in order.
void readTyped(Item& item, Input& in) {
    const PROPID id = pickId(in);
    const BOOL mustExist = in.byte() & 1;
    LONG l = 0;
    LONG lOld = 0;
    BSTR s = nullptr;
    BSTR sOld = nullptr;
    GUID g{};
    GUID gOld{};
    HRESULT hr = S_OK;
    switch (in.byte() % 3) {
        case 0:
            hr = wiasReadPropLong(item.context(), id, &l, &lOld, mustExist);
            break;
        case 1:
            hr = wiasReadPropStr(item.context(), id, &s, &sOld, mustExist);
            // The returned strings belong to the caller. Both pointers start as null, which
            // SysFreeString accepts, so this also covers a read that returned nothing.
            SysFreeString(s);
            SysFreeString(sOld);
            break;
        default:
            hr = wiasReadPropGuid(item.context(), id, &g, &gOld, mustExist);
            break;
    }
    if (!item.declared(id) && hr != (mustExist ? E_INVALIDARG : S_FALSE)) {
        fail("read of an unknown property", hr);
    }
}

void attributes(Item& item, Input& in) {
    const LONG count = in.byte() % 4;
    std::vector<PROPSPEC> specs(static_cast<std::size_t>(count));
    // One undeclared id is enough for the whole call to be refused, while an empty request must
    // succeed.
    bool allDeclared = true;
    for (PROPSPEC& spec : specs) {
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = pickId(in);
        allDeclared = allDeclared && item.declared(spec.propid);
    }
    // One spare element keeps both output pointers non-null for a count of 0. The spare variant
    // starts as VT_EMPTY, so clearing it below does nothing.
    std::vector<ULONG> flags(specs.size() + 1);
    std::vector<PROPVARIANT> valid(specs.size() + 1);
    const HRESULT hr =
        wiasGetPropertyAttributes(item.context(), count, specs.data(), flags.data(), valid.data());
    if ((hr == S_OK) != allDeclared) {
        fail("attributes result", hr);
    }
    // After a refusal nothing is cleared here, so counted memory left in a half-filled result
    // shows up in the final leak check.
    if (hr == S_OK) {
        for (PROPVARIANT& v : valid) {
            PropVariantClear(&v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Baselines for the leak check, which compares differences so that memory alive before this
    // input doesn't count.
    const long bstrs = win32::liveBstrCount();
    const long blocks = win32::liveTaskMemCount();
    {
        Input in(data, size);
        Values values;
        // Declared after values, so it is destroyed first: the item closes while the buffers it
        // was given still exist. Both are gone at the end of this block, before the counts are
        // compared.
        Item item;
        declare(item, in, values);
        // At most 24 operations keep each input cheap. The end of the input is tested only between
        // operations, so the last one may run partly on zeros.
        for (int op = 0; op < 24 && !in.empty(); ++op) {
            switch (in.byte() % 6) {
                case 0:
                    writeOne(item, in, values);
                    break;
                case 1:
                    writeMultiple(item, in, values);
                    break;
                case 2:
                    writeByApplication(item, in, values);
                    break;
                case 3:
                    readTyped(item, in);
                    break;
                case 4:
                    attributes(item, in);
                    break;
                default:
                    declare(item, in, values);
                    break;
            }
        }
    }
    if (win32::liveBstrCount() != bstrs || win32::liveTaskMemCount() != blocks) {
        // The number covers strings only; a 0 here means that the task memory count is the one
        // that differs.
        fail("strings or task memory left behind", win32::liveBstrCount() - bstrs);
    }
    return 0;
}
