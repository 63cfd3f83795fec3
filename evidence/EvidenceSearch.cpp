#include "evidence/EvidenceSearch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

#include <algorithm>
#include <chrono>
#include <format>
#include <optional>
#include <utility>

#include "base/PathText.h"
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
#if defined(_WIN32)
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit;  // half of a surrogate pair has no case
    }
    wchar_t in = static_cast<wchar_t>(unit);
    wchar_t out = in;
    return ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr,
                           nullptr, 0) == 1
               ? static_cast<char16_t>(out)
               : unit;
#else
    static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit;  // half of a surrogate pair has no case
    }
    if (utf8Locale == locale_t{}) {
        return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    }
    const wint_t lowered = ::towlower_l(static_cast<wint_t>(unit), utf8Locale);
    return lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : unit;
#endif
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
    record.path = utf8FromPath(file);
    record.kind = kind;
    record.trackingNumber = utf8FromPath(file.parent_path().filename());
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

// The day of a first-level folder named as dateFolderName names it ("YYYY-MM-DD", a real
// date); nothing for any other name.
std::optional<std::chrono::sys_days> folderDay(std::string_view name) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(name[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date};
}

// The newest time text a file in the date folder of `day` can carry. A video is filed under
// the local date its recording ended or, when recovered, began, and a recording lasts at most
// a day (maxRecordingSeconds <= 86400): its file was last written before the day after next
// began. Two hours more cover a clock change and the last writes after the end.
std::string newestTimeTextIn(std::chrono::sys_days day) {
    const std::chrono::year_month_day limit{day + std::chrono::days{2}};
    return std::format("{:04}-{:02}-{:02} 02:00:00", static_cast<int>(limit.year()),
                       static_cast<unsigned>(limit.month()), static_cast<unsigned>(limit.day()));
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

    // First level: date folders (or tracking-number folders of flatter stores); second level:
    // tracking-number folders. Nothing deeper is compared.
    struct Folder {
        std::filesystem::path path;
        const Kind* kind;
        std::optional<std::chrono::sys_days> day;  // for a date folder
    };
    std::vector<Folder> folders;
    for (const Kind& kind : kinds) {
        const std::filesystem::path kindDirectory = *data / kind.folder;
        std::error_code ec;
        if (!std::filesystem::is_directory(kindDirectory, ec)) {
            continue;
        }
        forEachSubdirectory(kindDirectory, stop, [&](const std::filesystem::path& first) {
            folders.push_back({first, &kind, folderDay(utf8FromPath(first.filename()))});
        });
    }

    std::vector<EvidenceRecord> records;
    const auto collect = [&](const std::filesystem::path& directory, const Kind& kind) {
        forEachRegularFile(directory, stop, [&](const std::filesystem::path& file) {
            // A hidden name is a photo or video still being written beside its final name (or
            // left so by a killed process): not evidence.
            if (!utf8FromPath(file.filename()).starts_with('.')) {
                records.push_back(makeRecord(file, kind.text, kind.video));
            }
        });
    };
    const auto visit = [&](const Folder& folder) {
        if (matcher.listsEverything() || matcher.matches(utf8FromPath(folder.path.filename()))) {
            collect(folder.path, *folder.kind);
            return;
        }
        forEachSubdirectory(folder.path, stop, [&](const std::filesystem::path& second) {
            if (matcher.matches(utf8FromPath(second.filename()))) {
                collect(second, *folder.kind);
            }
        });
    };

    // The fixed-width time text sorts chronologically; unreadable times (empty) go last. Equal
    // texts may come in any order.
    const auto newerFirst = [](const EvidenceRecord& a, const EvidenceRecord& b) {
        return a.timeText > b.timeText;
    };
    const bool newestOnly = matcher.listsEverything() && limit != 0;
    if (newestOnly) {
        // Folders of other names may hold anything and come first; then the date folders,
        // newest first, until no older one can hold a file newer than the newest kept so far.
        std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
            return a.day.value_or(std::chrono::sys_days::max()) >
                   b.day.value_or(std::chrono::sys_days::max());
        });
    }
    for (const Folder& folder : folders) {
        if (newestOnly && folder.day && records.size() >= limit) {
            const auto kept = records.begin() + static_cast<std::ptrdiff_t>(limit);
            std::nth_element(records.begin(), kept - 1, records.end(), newerFirst);
            records.erase(kept, records.end());
            if (records[limit - 1].timeText > newestTimeTextIn(*folder.day)) {
                break;
            }
        }
        visit(folder);
    }

    // The list request sorts only the records it keeps.
    if (newestOnly && records.size() > limit) {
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
