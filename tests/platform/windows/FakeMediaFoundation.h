/*
 * Lets tests drive Media Foundation code through hand-set results. A test fills the public fields
 * of the source reader, hands the object over as its COM interface, and afterwards reads the
 * counters and the chosen type. Methods outside the script answer E_NOTIMPL, so code that starts
 * to depend on them fails visibly. Both fakes take their reference counting from one template, and
 * a helper builds the media types that the reader serves.
 */
#pragma once

// Stand-ins for the Media Foundation objects a camera gives (the build machines have no
// camera, and Wine lists none): a media source that counts its shutdowns and a source reader
// that serves scripted native types (real IMFMediaType objects) and records its calls.

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumenfold::test {

using Microsoft::WRL::ComPtr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/// IUnknown for one interface, reference counted; destroyed by its last Release.
template <typename Interface>
class ComObject : public Interface {
  public:
    // Release deletes through this class, so the destructor must be virtual for the members of the
    // derived fakes to be destroyed.
    virtual ~ComObject() = default;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // Only these two interfaces are known. A base in between, such as IMFMediaEventGenerator
        // for the media source, is refused with E_NOINTERFACE.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied before the delete, because the member no longer exists when the
        // value is returned.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    // Starts at 1: whoever creates the object owns that reference. A ComPtr must take it over with
    // Attach, as building one from the raw pointer adds a second reference. Objects must come from
    // new, since the last Release deletes them.
    std::atomic<ULONG> references_{1};
};

class FakeMediaSource final : public ComObject<IMFMediaSource> {
  public:
    STDMETHODIMP GetEvent(DWORD, IMFMediaEvent**) override { return E_NOTIMPL; }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
    STDMETHODIMP QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCharacteristics(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Shutdown() override {
        ++shutdowns;
        return S_OK;
    }

    // Goes up on every call, so a test can tell one shutdown from a repeated one. Reading it needs
    // a reference held by the test.
    std::atomic<int> shutdowns{0};
};

class FakeSourceReader final : public ComObject<IMFSourceReader> {
  public:
    STDMETHODIMP GetStreamSelection(DWORD, WINBOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStreamSelection(DWORD, WINBOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
        if (stream != static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        // Tested before the end of the list, so a failure can also replace the regular end. With
        // three types and failNativeAt 1, index 0 succeeds, 1 fails and 2 succeeds again; with
        // failNativeAt 3 the failure comes where MF_E_NO_MORE_TYPES would.
        if (index == failNativeAt) {
            return failNativeWith;
        }
        if (index >= types.size()) {
            return MF_E_NO_MORE_TYPES;
        }
        // Hands out the stored object itself with an added reference, not a copy, so changes made
        // by the caller show up in the list.
        return types[index].CopyTo(type);
    }
    STDMETHODIMP GetCurrentMediaType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    STDMETHODIMP SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
        if (stream != static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        // A scripted failure returns before the assignment, so the type set earlier stays in
        // place.
        if (FAILED(setCurrentResult)) {
            return setCurrentResult;
        }
        current = type;
        return S_OK;
    }
    STDMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP ReadSample(DWORD stream, DWORD flags, DWORD* actual, DWORD* sampleFlags,
                            LONGLONG* timestamp, IMFSample** sample) override {
        // Asynchronous mode: every output pointer must be null.
        if (stream != static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM) || flags != 0 ||
            actual != nullptr || sampleFlags != nullptr || timestamp != nullptr ||
            sample != nullptr) {
            return E_INVALIDARG;
        }
        // Counts accepted requests, including those answered with a scripted failure; calls with
        // wrong arguments were turned away above. No sample is delivered from here.
        ++reads;
        return readResult.load();
    }
    // Takes any stream number and just counts; no callback is told that the flush is done.
    STDMETHODIMP Flush(DWORD) override {
        ++flushes;
        return S_OK;
    }
    STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT*) override {
        return E_NOTIMPL;
    }

    std::vector<ComPtr<IMFMediaType>> types;
    // The highest DWORD means no failure, as an ordinary index doesn't reach it. Set
    // failNativeWith along with it: its default S_OK would report success without writing a type.
    DWORD failNativeAt = ~DWORD{0};
    HRESULT failNativeWith = S_OK;
    HRESULT setCurrentResult = S_OK;
    std::atomic<HRESULT> readResult{S_OK};
    // Holds a reference to the last accepted type, null until one is set.
    ComPtr<IMFMediaType> current;
    std::atomic<int> reads{0};
    std::atomic<int> flushes{0};
};

#pragma GCC diagnostic pop

/// A native type as a camera lists it: major type, subtype, frame size and rate; a zero
/// width leaves the size out, a zero rate denominator and numerator leave the rate out.
inline ComPtr<IMFMediaType> videoType(const GUID& subtype, UINT32 width, UINT32 height,
                                      UINT32 rateNumerator, UINT32 rateDenominator,
                                      const GUID& major = MFMediaType_Video) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (width != 0) {
        // Width goes in the high 32 bits and height in the low ones: 1280x720 becomes
        // 0x00000500000002D0. The width is widened first, since shifting a 32-bit value by 32 is
        // undefined.
        type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{width} << 32) | height);
    }
    // One nonzero part is enough to write the rate, so 30/0 can be built to try an invalid rate,
    // while 0/0 leaves the attribute out.
    if (rateNumerator != 0 || rateDenominator != 0) {
        type->SetUINT64(MF_MT_FRAME_RATE, (UINT64{rateNumerator} << 32) | rateDenominator);
    }
    return type;
}

}  // namespace lumenfold::test
