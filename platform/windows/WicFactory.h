#pragma once

#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

namespace lumenfold::win {

/// The imaging factory both WIC users make (CLSID_WICImagingFactory2); COM must be joined.
inline HRESULT createWicFactory(Microsoft::WRL::ComPtr<IWICImagingFactory>& factory) {
    return CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(&factory));
}

}  // namespace lumenfold::win
