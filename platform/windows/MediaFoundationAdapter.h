#pragma once

// The Media Foundation side of the camera adapter, for the directory and for tests: each
// function turns one Media Foundation object into the core's records, so that tests can hand
// in attribute stores and readers of their own.

#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <memory>
#include <optional>

#include "capture/MediaServices.h"

namespace lumenfold::mf {

using Microsoft::WRL::ComPtr;

/// The attribute of a sample that carries the camera's own timestamp (100 ns units).
/// {8F3E35E7-2DCD-4887-8622-2A58BAA652B0}; absent from MinGW's headers.
inline constexpr GUID kSampleDeviceTimestamp = {
    0x8f3e35e7, 0x2dcd, 0x4887, {0x86, 0x22, 0x2a, 0x58, 0xba, 0xa6, 0x52, 0xb0}};

/// One enumerated device (an activation object's attributes): its friendly name when it can be
/// read, and its symbolic link (empty when missing).
DeviceEntry deviceEntryFrom(IMFAttributes& device);

/// A native media type as the core reads it: major type, the subtype's first 32 bits, and
/// whether frame size and frame rate could be read.
NativeType nativeTypeFrom(IMFMediaType& type);

/// A reader over an IMFSourceReader. With a callback, delivery goes through the reader
/// callback object made by makeReaderCallback and attached to the reader's attributes.
class ReaderGate;

/// The IMFSourceReaderCallback given to MFCreateSourceReaderFromMediaSource, and the gate
/// through which its calls reach the core's callback (closed when the reader goes away).
struct ReaderCallbackPair {
    ComPtr<IMFSourceReaderCallback> com;
    std::shared_ptr<ReaderGate> gate;
};
ReaderCallbackPair makeReaderCallback(std::shared_ptr<SourceReaderCallback> callback);

/// The core's reader over an MF source reader; gate is null for a reader made without a
/// callback (type listing only). Destruction closes the gate (waiting for a call in
/// progress), then releases the reader.
std::unique_ptr<SourceReader> wrapSourceReader(ComPtr<IMFSourceReader> reader,
                                               std::shared_ptr<ReaderGate> gate);

/// How a reader is made from a source and attributes (MFCreateSourceReaderFromMediaSource;
/// tests put a reader of their own in its place).
using ReaderMaker = HRESULT (*)(IMFMediaSource* source, IMFAttributes* attributes,
                                IMFSourceReader** reader);

/// The core's media source over a device source: createReader builds the attributes of the
/// settings (async callback, low latency, converters disabled) and calls makeReader;
/// shutdown calls IMFMediaSource::Shutdown.
std::unique_ptr<MediaSource> wrapMediaSource(ComPtr<IMFMediaSource> source, ReaderMaker makeReader);

/// Activation objects to device entries, in order (what listDevices does after
/// MFEnumDeviceSources).
std::vector<DeviceEntry> deviceEntriesFrom(IMFActivate** devices, UINT32 count);

}  // namespace lumenfold::mf
