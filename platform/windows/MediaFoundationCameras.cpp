/*
 * Lists cameras and reads their frames through Media Foundation. MfCameraDirectory opens a device
 * as an MfMediaSource, whose createReader sets up the attributes and wraps the result in an
 * MfSourceReader. With a callback, readSample requests one sample at a time, and the answer
 * arrives in ReaderCallbackObject, which forwards it through a ReaderGate to the core. Reader and
 * COM object share that gate, so the reader's destructor can cut off late calls by closing it.
 * MediaFoundationRuntime starts the platform and has to be alive while these objects are in use.
 */
#include "platform/windows/MediaFoundationCameras.h"

#include <mfapi.h>
#include <mferror.h>

#include <atomic>
#include <mutex>
#include <span>
#include <utility>

#include "capture/CaptureStatus.h"
#include "platform/windows/MediaFoundationAdapter.h"
#include "platform/windows/WideText.h"

namespace lumenfold {
namespace mf {

// The gate between Media Foundation's worker threads and the core's callback. A recursive
// lock: a callback may request the next sample, and a reader that fails at once may answer
// that request on the same thread.
class ReaderGate {
  public:
    explicit ReaderGate(std::shared_ptr<SourceReaderCallback> callback)
        : callback_(std::move(callback)) {}

    /// Runs deliver with the callback unless the gate is closed; holds the gate meanwhile.
    template <typename Deliver>
    void pass(Deliver&& deliver) {
        // The lock covers the test and the call together, so another thread's close cannot drop
        // the callback between them.
        std::lock_guard lock(mutex_);
        if (callback_) {
            deliver(*callback_);
        }
    }

    /// No call reaches the callback after this returns; a call in progress is waited for.
    void close() {
        // Since this waits for a delivery on another thread, the closing thread must not hold a
        // lock that the callback also takes, or the two would wait for each other.
        std::lock_guard lock(mutex_);
        callback_.reset();
    }

  private:
    std::recursive_mutex mutex_;
    std::shared_ptr<SourceReaderCallback> callback_;
};

namespace {

// Reads a string attribute as UTF-8; a missing or unreadable one gives nullopt, not an empty
// string, so that callers can tell the two apart.
std::optional<std::string> allocatedString(IMFAttributes& attributes, const GUID& key) {
    WCHAR* text = nullptr;
    UINT32 length = 0;
    if (FAILED(attributes.GetAllocatedString(key, &text, &length)) || text == nullptr) {
        return std::nullopt;
    }
    std::string utf8 = win::narrow(std::wstring_view(text, length));
    // GetAllocatedString hands the caller memory from the COM task allocator, which has to go back
    // there.
    CoTaskMemFree(text);
    return utf8;
}

// The COM face of the reader callback: reference counted on its own, it outlives the reader
// as long as Media Foundation holds it, and forwards only through the gate. COM objects are
// destroyed through Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ReaderCallbackObject final : public IMFSourceReaderCallback {
  public:
    explicit ReaderCallbackObject(std::shared_ptr<ReaderGate> gate) : gate_(std::move(gate)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFSourceReaderCallback)) {
            *object = static_cast<IMFSourceReaderCallback*>(this);
            // COM requires that a pointer handed out carries its own reference; the receiver
            // releases it.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member must not be read again: another thread
        // may release in between, and after the delete it no longer exists.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // The stream index and Media Foundation's own sample time are dropped; the core gets the
    // device's timestamp from deliver instead. With the gate closed the sample is ignored, and
    // Media Foundation still gets S_OK.
    STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                              IMFSample* sample) override {
        gate_->pass(
            [&](SourceReaderCallback& callback) { deliver(callback, status, flags, sample); });
        return S_OK;
    }
    STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  private:
    static void deliver(SourceReaderCallback& callback, HRESULT status, DWORD flags,
                        IMFSample* sample) {
        // A success status without a sample is normal, for example at the end of the stream, where
        // the flags tell what happened. The callback is called all the same, since it is the one
        // to ask for the next sample.
        if (FAILED(status) || sample == nullptr) {
            callback.onReadSample(status, flags, nullptr);
            return;
        }
        ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        DWORD length = 0;
        // A sample may consist of several buffers; this call yields a single one, so that one span
        // can cover the whole frame.
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) ||
            FAILED(buffer->Lock(&data, nullptr, &length))) {
            // The sample is skipped; the camera goes on and the next one is asked for.
            callback.onReadSample(kStatusOk, flags, nullptr);
            return;
        }
        SampleView view;
        view.bytes = std::span<const std::uint8_t>(data, length);
        UINT64 deviceTime = 0;
        // Not every sample carries this attribute; without it the view keeps its default
        // timestamp.
        if (SUCCEEDED(sample->GetUINT64(kSampleDeviceTimestamp, &deviceTime))) {
            view.deviceTimestamp = deviceTime;
        }
        // The view points into the locked buffer, so it holds only during this call, and the core
        // must copy what it needs later. Unlock has to stay behind it.
        callback.onReadSample(status, flags, &view);
        buffer->Unlock();
    }

    std::atomic<ULONG> references_{1};
    std::shared_ptr<ReaderGate> gate_;
};
#pragma GCC diagnostic pop

class MfSourceReader final : public SourceReader {
  public:
    MfSourceReader(ComPtr<IMFSourceReader> reader, std::shared_ptr<ReaderGate> gate)
        : reader_(std::move(reader)), gate_(std::move(gate)) {}

    // A callback still running may be requesting its next sample from reader_. The body waits for
    // it before the members are destroyed, so the reader is not released under it.
    ~MfSourceReader() override {
        if (gate_) {
            gate_->close();
        }
    }

    MediaStatus nativeType(std::uint32_t index, NativeType& type) override {
        ComPtr<IMFMediaType> native;
        // An index past the last type comes back as MF_E_NO_MORE_TYPES. The code is passed on
        // unchanged, so a caller that counts upwards can tell the end of the list from an error.
        const HRESULT got = reader_->GetNativeMediaType(
            static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), index, &native);
        if (FAILED(got)) {
            // No step: the caller names it (listing the modes, or finding the selected one).
            return MediaStatus::failure({}, got);
        }
        type = nativeTypeFrom(*native.Get());
        return MediaStatus::ok();
    }

    // Fetches the native type again by its index and sets it unchanged as the output type, which
    // asks for samples as the camera delivers them, with no decoding in between.
    MediaStatus setCurrentType(std::uint32_t index) override {
        ComPtr<IMFMediaType> native;
        const DWORD stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
        if (const HRESULT got = reader_->GetNativeMediaType(stream, index, &native); FAILED(got)) {
            return MediaStatus::failure("Get selected native media type", got);
        }
        if (const HRESULT set = reader_->SetCurrentMediaType(stream, nullptr, native.Get());
            FAILED(set)) {
            return MediaStatus::failure("Set selected native media type", set);
        }
        return MediaStatus::ok();
    }

    StatusCode readSample() override {
        if (!gate_) {
            return E_UNEXPECTED;  // a listing reader delivers nothing
        }
        // In asynchronous mode the output pointers must be null. The return value only says
        // whether the request was accepted; the sample itself arrives in OnReadSample.
        return reader_->ReadSample(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0,
                                   nullptr, nullptr, nullptr, nullptr);
    }

    // In asynchronous mode Flush returns before the work is done and reports completion to
    // OnFlush, which does nothing here. Returning from this method therefore does not mean that
    // the flush has finished.
    void flush() override {
        reader_->Flush(static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM));
    }

  private:
    ComPtr<IMFSourceReader> reader_;
    std::shared_ptr<ReaderGate> gate_;
};

class MfMediaSource final : public MediaSource {
  public:
    MfMediaSource(ComPtr<IMFMediaSource> source, ReaderMaker makeReader)
        : source_(std::move(source)), makeReader_(makeReader) {}

    ~MfMediaSource() override { shutdown(); }

    std::unique_ptr<SourceReader> createReader(const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) override {
        status = MediaStatus::ok();
        // Empty after shutdown, so no reader can be made from a source that has been shut down.
        if (!source_) {
            status = MediaStatus::failure("Create source reader", MF_E_SHUTDOWN);
            return nullptr;
        }
        ComPtr<IMFAttributes> attributes;
        // Stays empty without a callback; the reader then gets a null gate and refuses readSample.
        ReaderCallbackPair pair;
        // A listing reader is made without attributes.
        if (callback || settings.lowLatency || settings.disableConverters) {
            // The 4 is only the initial capacity; the store grows when more attributes are set.
            if (const HRESULT made = MFCreateAttributes(&attributes, 4); FAILED(made)) {
                status = MediaStatus::failure("Create source reader attributes", made);
                return nullptr;
            }
            if (callback) {
                pair = makeReaderCallback(std::move(callback));
                // The attribute store takes its own reference, so the callback object stays alive
                // when pair goes out of scope at the end of this method.
                if (const HRESULT set =
                        attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, pair.com.Get());
                    FAILED(set)) {
                    status = MediaStatus::failure("Set async callback", set);
                    return nullptr;
                }
            }
            if (settings.lowLatency) {
                if (const HRESULT set = attributes->SetUINT32(MF_LOW_LATENCY, TRUE); FAILED(set)) {
                    status = MediaStatus::failure("Enable low latency", set);
                    return nullptr;
                }
            }
            if (settings.disableConverters) {
                if (const HRESULT set =
                        attributes->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, TRUE);
                    FAILED(set)) {
                    status = MediaStatus::failure("Disable converters", set);
                    return nullptr;
                }
            }
        }
        ComPtr<IMFSourceReader> reader;
        // A maker that reports success but gives no reader is turned into E_POINTER, so a null
        // result goes together with a failed status.
        if (const HRESULT made = makeReader_(source_.Get(), attributes.Get(), &reader);
            FAILED(made) || !reader) {
            status = MediaStatus::failure("Create source reader", FAILED(made) ? made : E_POINTER);
            return nullptr;
        }
        return wrapSourceReader(std::move(reader), std::move(pair.gate));
    }

    // Releasing a media source is not enough: whoever created it must also call Shutdown. Emptying
    // the pointer makes a second call do nothing, such as the one from the destructor after an
    // explicit shutdown.
    void shutdown() override {
        if (source_) {
            source_->Shutdown();
            source_.Reset();
        }
    }

  private:
    ComPtr<IMFMediaSource> source_;
    ReaderMaker makeReader_;
};

// Gives the call the plain function type that ReaderMaker names. The API function uses the stdcall
// convention, whose pointer type differs in 32-bit builds.
HRESULT createReaderFromSource(IMFMediaSource* source, IMFAttributes* attributes,
                               IMFSourceReader** reader) {
    return MFCreateSourceReaderFromMediaSource(source, attributes, reader);
}

class MfCameraDirectory final : public CameraDirectory {
  public:
    MediaStatus listDevices(std::vector<DeviceEntry>& devices) override {
        // Cleared before the first step that can fail, so an error leaves an empty list and not
        // the previous one.
        devices.clear();
        ComPtr<IMFAttributes> query;
        if (const HRESULT made = MFCreateAttributes(&query, 1); FAILED(made)) {
            return MediaStatus::failure("MFCreateAttributes", made);
        }
        if (const HRESULT set = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                               MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
            FAILED(set)) {
            return MediaStatus::failure("Set video capture source type", set);
        }
        IMFActivate** found = nullptr;
        UINT32 count = 0;
        if (const HRESULT listed = MFEnumDeviceSources(query.Get(), &found, &count);
            FAILED(listed)) {
            return MediaStatus::failure("MFEnumDeviceSources", listed);
        }
        // The attributes are copied out while the activation objects are still held. Afterwards
        // the caller of MFEnumDeviceSources owes two things: a Release for each object and
        // CoTaskMemFree for the array. Nothing is activated, so listing does not open a camera.
        devices = deviceEntriesFrom(found, count);
        for (UINT32 i = 0; i < count; ++i) {
            if (found[i] != nullptr) {
                found[i]->Release();
            }
        }
        CoTaskMemFree(found);
        return MediaStatus::ok();
    }

    MediaStatus openSource(const std::string& symbolicLink,
                           std::unique_ptr<MediaSource>& source) override {
        source.reset();
        // MFCreateDeviceSource finds the camera by two attributes, the source type and the
        // symbolic link, so no new enumeration is needed.
        ComPtr<IMFAttributes> attributes;
        if (const HRESULT made = MFCreateAttributes(&attributes, 2); FAILED(made)) {
            return MediaStatus::failure("Create camera source attributes", made);
        }
        if (const HRESULT set = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
            FAILED(set)) {
            return MediaStatus::failure("Set video capture source type", set);
        }
        const std::wstring link = win::widen(symbolicLink);
        if (const HRESULT set = attributes->SetString(
                MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
            FAILED(set)) {
            return MediaStatus::failure("Set camera symbolic link", set);
        }
        ComPtr<IMFMediaSource> device;
        if (const HRESULT made = MFCreateDeviceSource(attributes.Get(), &device); FAILED(made)) {
            return MediaStatus::failure("Create fresh camera source", made);
        }
        source = wrapMediaSource(std::move(device), createReaderFromSource);
        return MediaStatus::ok();
    }
};

}  // namespace

DeviceEntry deviceEntryFrom(IMFAttributes& device) {
    DeviceEntry entry;
    entry.friendlyName = allocatedString(device, MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
    entry.symbolicLink =
        allocatedString(device, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK)
            .value_or(std::string{});
    return entry;
}

std::vector<DeviceEntry> deviceEntriesFrom(IMFActivate** devices, UINT32 count) {
    std::vector<DeviceEntry> entries;
    for (UINT32 i = 0; i < count; ++i) {
        // Null slots are skipped, so a position in the result can differ from the position in the
        // array.
        if (devices[i] != nullptr) {
            entries.push_back(deviceEntryFrom(*devices[i]));
        }
    }
    return entries;
}

NativeType nativeTypeFrom(IMFMediaType& type) {
    NativeType native;
    GUID major{};
    // A type whose major type cannot be read counts as not video.
    native.isVideo =
        SUCCEEDED(type.GetGUID(MF_MT_MAJOR_TYPE, &major)) && major == MFMediaType_Video;
    GUID subtype{};
    if (SUCCEEDED(type.GetGUID(MF_MT_SUBTYPE, &subtype))) {
        // For FourCC formats these 32 bits are the code itself, first letter in the lowest byte:
        // NV12 reads as 0x3231564E.
        native.subtype = subtype.Data1;
    }
    // Both pack two 32-bit values into one 64-bit attribute, the first in the upper half.
    UINT64 packed = 0;
    if (SUCCEEDED(type.GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
        native.hasFrameSize = true;
        // A 1920 x 1080 frame arrives as 0x0000078000000438: the shift leaves 0x780, which is
        // 1920, and the cast below drops the upper half and leaves 0x438, which is 1080.
        native.width = static_cast<std::uint32_t>(packed >> 32);
        native.height = static_cast<std::uint32_t>(packed);
    }
    if (SUCCEEDED(type.GetUINT64(MF_MT_FRAME_RATE, &packed))) {
        native.hasFrameRate = true;
        native.rateNumerator = static_cast<std::uint32_t>(packed >> 32);
        native.rateDenominator = static_cast<std::uint32_t>(packed);
    }
    return native;
}

ReaderCallbackPair makeReaderCallback(std::shared_ptr<SourceReaderCallback> callback) {
    ReaderCallbackPair pair;
    pair.gate = std::make_shared<ReaderGate>(std::move(callback));
    // The new object starts with one reference, which the ComPtr takes over.
    pair.com.Attach(new ReaderCallbackObject(pair.gate));
    return pair;
}

std::unique_ptr<SourceReader> wrapSourceReader(ComPtr<IMFSourceReader> reader,
                                               std::shared_ptr<ReaderGate> gate) {
    return std::make_unique<MfSourceReader>(std::move(reader), std::move(gate));
}

std::unique_ptr<MediaSource> wrapMediaSource(ComPtr<IMFMediaSource> source,
                                             ReaderMaker makeReader) {
    return std::make_unique<MfMediaSource>(std::move(source), makeReader);
}

}  // namespace mf

std::unique_ptr<CameraDirectory> makeMediaFoundationCameraDirectory() {
    return std::make_unique<mf::MfCameraDirectory>();
}

MediaFoundationRuntime::MediaFoundationRuntime() : status_(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}

MediaFoundationRuntime::~MediaFoundationRuntime() {
    // Media Foundation counts its startups, so only one that succeeded may be paired with a
    // shutdown.
    if (SUCCEEDED(status_)) {
        MFShutdown();
    }
}

}  // namespace lumenfold
