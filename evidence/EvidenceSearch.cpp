#include "evidence/EvidenceSearch.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <format>
#include <optional>
#include <utility>

#include "base/Utf8.h"
#include "evidence/EvidenceTexts.h"
#include "evidence/FileTree.h"
#include "evidence/LocalTime.h"
#include "evidence/Mp4Duration.h"
#include "evidence/StoreLayout.h"

namespace lumenfold {
namespace {

constexpr std::size_t kSuffixLength = 5;

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Unicode lower-case mapping that does not depend on the locale the process runs in.
char16_t lowerUnit(char16_t unit) {
    static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit;  // half of a surrogate pair has no case
    }
    if (utf8Locale == locale_t{}) {
        return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    }
    const wint_t lowered = ::towlower_l(static_cast<wint_t>(unit), utf8Locale);
    return lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : unit;
}

std::u16string lowered(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    for (char16_t& unit : units) {
        unit = lowerUnit(unit);
    }
    return units;
}

// How directory names are compared against the query.
class NameMatcher {
  public:
    explicit NameMatcher(std::string_view query) : query_(query) {
        if (utf16Length(query) == kSuffixLength) {
            loweredSuffix_ = lowered(query);
        }
    }

    bool listsEverything() const { return query_.empty(); }

    bool matches(const std::string& name) const {
        if (name == query_) {
            return true;
        }
        return loweredSuffix_ && lowered(name).ends_with(*loweredSuffix_);
    }

  private:
    std::string_view query_;
    std::optional<std::u16string> loweredSuffix_;
};

// Everything but a video's duration, which is read only for the records that are kept.
EvidenceRecord makeRecord(const std::filesystem::path& file, std::string_view kind, bool video) {
    EvidenceRecord record;
    record.path = file.string();
    record.kind = kind;
    record.trackingNumber = file.parent_path().filename().string();
    if (const auto attributes = readFileAttributes(file)) {
        record.size = attributes->size;
        record.timeText = localDateTimeText(attributes->lastWrite);
    }
    if (!video) {
        record.durationText = evidence_text::kPhotoDuration;
    }
    return record;
}

void readVideoDuration(EvidenceRecord& record, std::stop_token stop) {
    if (const auto seconds = readMp4DurationSeconds(record.path, std::move(stop))) {
        record.durationText = std::format("{}秒", *seconds);
    } else {
        record.durationText = evidence_text::kUnknownDuration;
    }
}

}  // namespace

std::string trimQueryText(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::vector<EvidenceRecord> searchEvidence(const std::filesystem::path& dataDirectory,
                                           std::string_view query, std::stop_token stop,
                                           std::size_t limit) {
    const std::string trimmed = trimQueryText(query);
    if (!trimmed.empty() && !isPathSafeTrackingNumber(trimmed)) {
        return {};
    }
    // An empty or relative data directory would list the process's current folder.
    const std::optional<std::filesystem::path> data = normalDataDirectory(dataDirectory);
    if (!data) {
        return {};
    }
    const NameMatcher matcher(trimmed);

    struct Kind {
        const char* folder;
        std::string_view text;
        bool video;
    };
    const Kind kinds[] = {{"photos", evidence_text::kKindPhoto, false},
                          {"videos", evidence_text::kKindVideo, true}};

    std::vector<EvidenceRecord> records;
    for (const Kind& kind : kinds) {
        const std::filesystem::path kindDirectory = *data / kind.folder;
        std::error_code ec;
        if (!std::filesystem::is_directory(kindDirectory, ec)) {
            continue;
        }
        const auto collect = [&](const std::filesystem::path& directory) {
            forEachRegularFile(directory, stop, [&](const std::filesystem::path& file) {
                // A hidden name is a photo or video still being written beside its final name
                // (or left so by a killed process): not evidence.
                if (!file.filename().string().starts_with('.')) {
                    records.push_back(makeRecord(file, kind.text, kind.video));
                }
            });
        };
        // First level: date folders (or tracking-number folders of flatter stores); second
        // level: tracking-number folders. Nothing deeper is compared.
        forEachSubdirectory(kindDirectory, stop, [&](const std::filesystem::path& first) {
            if (matcher.listsEverything() || matcher.matches(first.filename().string())) {
                collect(first);
                return;
            }
            forEachSubdirectory(first, stop, [&](const std::filesystem::path& second) {
                if (matcher.matches(second.filename().string())) {
                    collect(second);
                }
            });
        });
    }

    // The fixed-width time text sorts chronologically; unreadable times (empty) go last. Equal
    // texts may come in any order. The list request sorts only the records it keeps.
    const auto newerFirst = [](const EvidenceRecord& a, const EvidenceRecord& b) {
        return a.timeText > b.timeText;
    };
    if (matcher.listsEverything() && limit != 0 && records.size() > limit) {
        const auto kept = records.begin() + static_cast<std::ptrdiff_t>(limit);
        std::partial_sort(records.begin(), kept, records.end(), newerFirst);
        records.erase(kept, records.end());
    } else {
        std::sort(records.begin(), records.end(), newerFirst);
    }
    // After the cut: the list of the 50 newest opens 50 files, not every video in the store.
    for (EvidenceRecord& record : records) {
        if (stop.stop_requested()) {
            break;
        }
        if (record.kind == evidence_text::kKindVideo) {
            readVideoDuration(record, stop);
        }
    }
    return records;
}

EvidenceSearchRunner::EvidenceSearchRunner(ResultHandler onResult, SearchFunction search)
    : onResult_(std::move(onResult)), search_(search ? std::move(search) : searchEvidence) {}

EvidenceSearchRunner::~EvidenceSearchRunner() {
    stop();
}

void EvidenceSearchRunner::start(EvidenceSearchRequest request) {
    worker_.replace([this, request = std::move(request)](const std::stop_token& stop) {
        auto result = std::make_unique<EvidenceQueryResult>();
        result->query = trimQueryText(request.query);
        result->records = search_(request.dataDirectory, request.query, stop,
                                  request.allHistory ? 0 : kNewestEvidenceLimit);
        // A stopped search's result is dropped here; nobody waits for it any more.
        if (!stop.stop_requested()) {
            onResult_(std::move(result));
        }
    });
}

void EvidenceSearchRunner::stop() {
    worker_.stopAndJoin();
}

}  // namespace lumenfold
