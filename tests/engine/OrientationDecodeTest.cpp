#include "engine/OrientationDecode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "locate/OrientedBlobs.h"
#include "tests/engine/StillBudgets.h"
#include "tests/engine/ThreadStarters.h"
#include "tools/fixtures/Symbols.h"

namespace lumenfold {
namespace {

using fixtures::placeSymbol;
using fixtures::renderSymbol;
using fixtures::Symbology;

constexpr const char* kNumber = "SF1234567890123";

// Candidates whose rectified crops tell them apart by height: candidate k is a 300 x (60 +
// 10k) box, which rectifies to 720 x (120 + 20k) whatever the crop's content.
std::vector<BarcodeCandidate> numberedCandidates(int count) {
    std::vector<BarcodeCandidate> candidates;
    for (int k = 0; k < count; ++k) {
        BarcodeCandidate c;
        c.source = CandidateSource::Oriented;
        c.box = cv::RotatedRect({200.0f + 150.0f * static_cast<float>(k % 8), 300.0f},
                                {300.0f, 60.0f + 10.0f * static_cast<float>(k)}, 0.0f);
        candidates.push_back(c);
    }
    return candidates;
}

int candidateOfCrop(const cv::Mat& crop) {
    return (crop.rows - 120) / 20;
}

std::string numberOf(int candidate) {
    return "SF10000000000" + std::to_string(candidate);
}

// Stands in for decodeGray on worker threads: records which candidate every call decodes and
// reads the number of the candidates in readable.
class CandidateDecoder {
  public:
    explicit CandidateDecoder(std::set<int> readable = {}) : readable_(std::move(readable)) {}

    GrayDecoder decoder() {
        return [this](const cv::Mat& crop, ReaderSettings) {
            const int candidate = candidateOfCrop(crop);
            {
                const std::lock_guard lock(mutex_);
                calls_.push_back(candidate);
            }
            return readable_.contains(candidate) ? numberOf(candidate) : std::string();
        };
    }

    // The candidates in the order of their first call.
    std::vector<int> tried() const {
        const std::lock_guard lock(mutex_);
        std::vector<int> order;
        for (const int c : calls_) {
            if (std::find(order.begin(), order.end(), c) == order.end()) {
                order.push_back(c);
            }
        }
        return order;
    }

  private:
    std::set<int> readable_;
    mutable std::mutex mutex_;
    std::vector<int> calls_;
};

TEST(OrientationDecode, PickRotatesTheThirdAndFourthTries) {
    struct Case {
        std::int64_t attempt;
        std::size_t count;
        std::uint64_t offset;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 10, 4, 0},  {1, 10, 4, 1},         {2, 10, 4, 6}, {3, 10, 4, 7},  // (4 + 0) mod 8 + 2
        {2, 3, 4, 2},                                                         // too few to rotate
        {2, 4, 9, 2},   {3, 4, 9, 3},                                         // still too few
        {2, 5, 0, 2},   {3, 5, 0, 3},          {2, 5, 1, 3},  {3, 5, 1, 4},
        {3, 5, 2, 2},  // wraps past the end
        {2, 12, 10, 2}, {3, 12, 1'000'001, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientationPickIndex(c.attempt, c.count, c.offset), c.expected)
            << "attempt " << c.attempt << " of " << c.count << " at offset " << c.offset;
    }
}

// One worker on the test thread, so the order of its attempts is fixed.
TEST(OrientationDecode, WorkerTriesAttemptsInOrder) {
    struct Case {
        const char* name;
        int candidates;
        std::uint64_t offset;
        std::set<int> readable;
        std::vector<int> tried;
        std::string label;  // of the read, empty for none
    };
    const Case cases[] = {
        {"ten candidates, offset 4", 10, 4, {}, {0, 1, 6, 7}, ""},
        {"three candidates", 3, 4, {}, {0, 1, 2}, ""},
        {"one candidate", 1, 0, {}, {0}, ""},
        {"stops at the first read", 10, 4, {6, 7}, {0, 1, 6}, "方向一致定位7-原图"},
        {"reads the first candidate", 10, 4, {0}, {0}, "方向一致定位1-原图"},
    };
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BarcodeCandidate> candidates = numberedCandidates(c.candidates);
        CandidateDecoder recorder(c.readable);
        OrientationDecodeBatch batch(grey, candidates, c.offset, openBudget(), recorder.decoder());
        FirstRead first;
        orientationDecodeWorker(batch, first);
        EXPECT_EQ(recorder.tried(), c.tried);
        EXPECT_EQ(first.stopped(), !c.label.empty());
        const DecodeAttempt read = first.take();
        EXPECT_EQ(read.label, c.label);
        if (!c.label.empty()) {
            EXPECT_EQ(read.text, numberOf(c.tried.back()));
            EXPECT_TRUE(read.strong);
        }
    }
}

TEST(OrientationDecode, WorkerDoesNothingOnceTheBatchIsOver) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(3);
    CandidateDecoder recorder({0, 1, 2});

    OrientationDecodeBatch stopped(grey, candidates, 0, openBudget(), recorder.decoder());
    FirstRead stoppedRun;
    stoppedRun.stop();
    orientationDecodeWorker(stopped, stoppedRun);

    OrientationDecodeBatch late(grey, candidates, 0, spentBudget(), recorder.decoder());
    FirstRead lateRun;
    orientationDecodeWorker(late, lateRun);

    EXPECT_TRUE(recorder.tried().empty());
    EXPECT_TRUE(stoppedRun.take().text.empty());
    EXPECT_TRUE(lateRun.take().text.empty());
}

TEST(OrientationDecode, ReadsATurnedCodeOfAFullFrame) {
    cv::Mat grey(1080, 1920, CV_8UC1);
    cv::RNG(11).fill(grey, cv::RNG::NORMAL, 170, 10);
    placeSymbol(grey, renderSymbol(Symbology::Code128, kNumber, {3, 90, 10}), {1100.0f, 450.0f},
                30.0);
    const std::vector<BarcodeCandidate> candidates = locateOrientedCandidates(grey);
    ASSERT_FALSE(candidates.empty());
    const OrientationDecodeResult result =
        decodeOrientedCandidates(grey, candidates, 6, openBudget());
    EXPECT_EQ(result.read.text, kNumber);
    EXPECT_TRUE(result.read.label.starts_with("方向一致定位")) << result.read.label;
    EXPECT_TRUE(result.read.strong);
    EXPECT_EQ(result.nextPickCounter, 8u);
}

TEST(OrientationDecode, BatchWithoutCandidatesOnlyAdvancesTheCounter) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    CandidateDecoder recorder({0});
    const OrientationDecodeResult result =
        decodeOrientedCandidates(grey, {}, 0, openBudget(), recorder.decoder());
    EXPECT_TRUE(result.read.text.empty());
    EXPECT_TRUE(recorder.tried().empty());
    EXPECT_EQ(result.nextPickCounter, 2u);
}

TEST(OrientationDecode, BatchTriesTheFixedAndTheRotatingCandidates) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(10);
    CandidateDecoder recorder;
    const OrientationDecodeResult result =
        decodeOrientedCandidates(grey, candidates, 4, openBudget(), recorder.decoder());
    EXPECT_TRUE(result.read.text.empty());
    EXPECT_EQ(result.nextPickCounter, 6u);
    // Both workers start at once, so the order varies; the set does not.
    std::vector<int> tried = recorder.tried();
    std::sort(tried.begin(), tried.end());
    EXPECT_EQ(tried, (std::vector<int>{0, 1, 6, 7}));
}

TEST(OrientationDecode, BatchAndAttemptTimesComeFromTheBudget) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(10);
    // Every decode takes 70 ms of the budget's clock. The first thread start fails, so the
    // calling thread is the only worker and the order is fixed: an attempt's 60 ms end after
    // one decode, and the batch's 100 ms after two attempts.
    std::atomic<Ticks> now{0};
    CandidateDecoder recorder;
    const GrayDecoder slow = [&, inner = recorder.decoder()](const cv::Mat& crop,
                                                             ReaderSettings settings) {
        now += millisecondsToTicks(70);
        return inner(crop, settings);
    };
    FailingStarter oneWorker(1);
    decodeOrientedCandidates(grey, candidates, 4, ScanBudget([&] { return now.load(); }), slow,
                             oneWorker.starter());
    EXPECT_EQ(recorder.tried(), (std::vector<int>{0, 1}));

    CandidateDecoder none;
    decodeOrientedCandidates(grey, candidates, 4, spentBudget(), none.decoder());
    EXPECT_TRUE(none.tried().empty()) << "the caller's deadline bounds the batch";
}

TEST(OrientationDecode, AFailedThreadStartStillTriesEveryCandidate) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(10);
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        // Nothing readable: every candidate is tried on the threads that did start.
        CandidateDecoder recorder;
        FailingStarter starter(failing);
        const OrientationDecodeResult result = decodeOrientedCandidates(
            grey, candidates, 4, openBudget(), recorder.decoder(), starter.starter());
        EXPECT_TRUE(result.read.text.empty());
        std::vector<int> tried = recorder.tried();
        std::sort(tried.begin(), tried.end());
        EXPECT_EQ(tried, (std::vector<int>{0, 1, 6, 7}));
        EXPECT_EQ(starter.attempts(), failing) << "no start tried after the failed one";

        // The last candidate readable: its read comes back. Another worker may have claimed an
        // earlier candidate and be stopped by the read before decoding it, so only the read is
        // checked here.
        CandidateDecoder lastReadable({7});
        FailingStarter again(failing);
        const OrientationDecodeResult read = decodeOrientedCandidates(
            grey, candidates, 4, openBudget(), lastReadable.decoder(), again.starter());
        EXPECT_EQ(read.read.text, numberOf(7));
    }
}

// Holds every caller until `parties` calls have arrived (or a generous time has passed, so
// that a faulty batch fails instead of hanging).
class Rendezvous {
  public:
    explicit Rendezvous(int parties) : waiting_(parties) {}

    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        if (--waiting_ <= 0) {
            arrived_.notify_all();
            return;
        }
        arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int waiting_;
};

TEST(OrientationDecode, TwoReadsAtOnceStoreOne) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(4);
    Rendezvous bothReading(2);
    std::atomic<int> calls{0};
    const GrayDecoder decoder = [&](const cv::Mat& crop, ReaderSettings) {
        ++calls;
        bothReading.arriveAndWait();
        return numberOf(candidateOfCrop(crop));
    };
    const DecodeAttempt read =
        decodeOrientedCandidates(grey, candidates, 0, openBudget(), decoder).read;
    // Either worker may win; the stored read is whole (text and label of one read) and the
    // loser's read is dropped, so no worker went on to another candidate.
    ASSERT_TRUE(read.text == numberOf(0) || read.text == numberOf(1)) << read.text;
    const std::string expectedLabel =
        read.text == numberOf(0) ? "方向一致定位1-原图" : "方向一致定位2-原图";
    EXPECT_EQ(read.label, expectedLabel);
    EXPECT_EQ(calls.load(), 2);
}

TEST(OrientationDecode, WorkerErrorIsRaisedAfterBothEnded) {
    const cv::Mat grey(800, 1600, CV_8UC1, cv::Scalar(200));
    const std::vector<BarcodeCandidate> candidates = numberedCandidates(2);
    Rendezvous bothDecoding(2);
    std::atomic<bool> otherEnded{false};
    const GrayDecoder decoder = [&](const cv::Mat& crop, ReaderSettings) {
        bothDecoding.arriveAndWait();
        if (candidateOfCrop(crop) == 0) {
            throw std::runtime_error("decoder broke");
        }
        // The other worker is still busy well after the error.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        otherEnded = true;
        return std::string();
    };
    try {
        decodeOrientedCandidates(grey, candidates, 0, openBudget(), decoder);
        ADD_FAILURE() << "the worker's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "decoder broke");
        EXPECT_TRUE(otherEnded.load()) << "raised before the other worker ended";
    }
}

}  // namespace
}  // namespace lumenfold
