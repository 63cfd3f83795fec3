#pragma once

#include <objbase.h>

namespace lumenfold::win {

/// COM on the calling thread for an object's lifetime: joins the multithreaded apartment,
/// or keeps the apartment the thread has already joined (RPC_E_CHANGED_MODE: COM is usable
/// and it is not ours to leave). Leaves only what it joined.
class ComApartment {
  public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    /// Whether COM can be used on this thread.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};

}  // namespace lumenfold::win
