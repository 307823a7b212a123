// sensorctl report --html: the figures as one page that needs nothing else (no script, no font,
// no picture fetched: the charts are inline SVG), to be opened offline, mailed or printed. Every
// text from the records goes through html_text, so no record can add markup to the page. Each
// figure that --json gives shows with a data-key naming its place in the JSON and the JSON's own
// number in data-value, so that a reader (and the tests) can check one against the other.
//
// The page's texts are in a table of both languages here rather than in Qt's translation
// files: those would bring Qt Gui's tools into sensorctl, which needs Qt Core only.

#include "ctl/production/report.h"

#include "ctl/cli/bytetext.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdio>

namespace {

// One text of the page, in English and in Chinese.
struct PageText {
    // Page::say compares this as text, so the order of the rows is free; of two rows with one key,
    // the first would win.
    const char *key;
    // Both languages go into the HTML and the SVG titles as they stand, without html_text, so a
    // text that needs an ampersand or an angle bracket must hold it here already written as an
    // entity.
    const char *en;
    const char *zh;
};

// The keys "day" and "station" do double duty: report_html also appends them to the data-key of
// the yield tables, so renaming one here and in its call changes the place that the page names in
// the JSON.
const PageText page_texts[] = {
    {"title", "Production report", "生产报告"},
    {"source", "Records from", "记录来源"},
    {"attempts", "Attempts", "测试次数"},
    {"modules", "Modules", "模块数"},
    {"first_pass", "First-pass yield", "一次通过率"},
    {"final", "Final yield", "最终通过率"},
    {"unknown", "Unknown outcome", "结果未知"},
    {"reservations", "Reservations", "ID 预留"},
    {"skipped", "Lines skipped", "跳过的行"},
    {"per_day", "Yield per day", "每日良率"},
    {"per_station", "Yield per station", "各工位良率"},
    {"day", "Day", "日期"},
    {"station", "Station", "工位"},
    {"port", "Port", "端口"},
    {"passed_first", "Passed at first attempt", "首次通过"},
    {"passed_last", "Passed at last attempt", "最终通过"},
    {"per_result", "Attempts per result", "各结果的测试次数"},
    {"result", "Result", "结果"},
    {"count", "Count", "次数"},
    {"cycle", "Cycle time", "节拍时间"},
    {"median", "Median", "中位数"},
    {"p95", "95th percentile", "第 95 百分位"},
    {"ms", "ms", "毫秒"},
    {"from", "From (ms)", "自 (毫秒)"},
    {"to", "To (ms)", "至 (毫秒)"},
    {"per_place", "Attempts per station and port", "各工位与端口的测试次数"},
    {"unknown_table", "Modules of unknown outcome (an ID reserved, no result recorded)",
     "结果未知的模块 (已预留 ID, 无结果记录)"},
    {"twice", "IDs that passed more than once", "多次通过的 ID"},
    {"id", "ID", "ID"},
    {"time", "Time", "时间"},
    {"none", "None.", "无。"},
    {"more", "more", "条未列出"},
    {"day_rule", "A module counts on the day and at the station of its last attempt.",
     "模块按其最后一次测试的日期和工位计入。"},
};

// Fixes the language once for a whole page, so that the code that builds the HTML asks for texts
// by key and never chooses a language itself.
class Page {
public:
    explicit Page(bool chinese) : chinese_(chinese) {}
    std::string say(const char *key) const {
        // A plain walk over a few dozen rows for each text asked for; the work grows with the
        // table rows of the page hardly at all, since most texts are headings.
        for (const PageText &text : page_texts)
            if (std::string_view(text.key) == key)
                return chinese_ ? text.zh : text.en;
        // A key without a row comes out as itself: say("foo") gives "foo", so a mistyped key shows
        // up on the page as a raw word instead of stopping the report.
        return key;
    }

private:
    bool chinese_;
};

// Text safe between tags and inside quoted attributes; bytes that are not UTF-8 as shown_bytes
// writes them.
std::string html_text(std::string_view bytes) {
    std::string text;
    // One pass over the shown bytes, so the ampersands of the entities written here are not
    // escaped again. Calling html_text on its own result would do that: "<" becomes "&lt;" and
    // then "&amp;lt;". Callers therefore escape a text once, where it enters the markup.
    for (const char c : shown_bytes(bytes)) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        // Both kinds of quote are escaped, because figure puts names from the records into
        // data-key and data-value, where a bare quote would end the attribute.
        case '"':
            text += "&quot;";
            break;
        case '\'':
            text += "&#39;";
            break;
        // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so none can match a case
        // above, and the character passes through whole although it is copied byte by byte.
        default:
            text += c;
        }
    }
    return text;
}

// As --json writes a number.
std::string number(double value) {
    // Fifteen significant digits with sign, point and a three-digit exponent take at most 22
    // characters, so 32 leave room for the terminating zero. %g drops trailing zeros: 2.5 gives
    // "2.5" and 100 gives "100".
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// A figure: its JSON place and value, shown as `shown`.
std::string figure(const std::string &key, const std::string &value, const std::string &shown) {
    // Only the key is escaped here. `value` and `shown` are inserted as markup, so a caller that
    // passes a text rather than a number must run it through html_text first, as the yield tables
    // do with their names.
    return "<span data-key=\"" + html_text(key) + "\" data-value=\"" + value + "\">" + shown + "</span>";
}
// For whole numbers the exact value and the shown one are the same digits, with no grouping of
// thousands, so neither needs escaping.
std::string figure(const std::string &key, long value) {
    return figure(key, std::to_string(value), std::to_string(value));
}
// A share as the JSON gives it, shown to two places; "-" without modules (the JSON has none).
std::string share(const std::string &key, long part, long whole) {
    // Keeps the division below from running with a zero divisor. The dash is bare text without a
    // span, so no data-key appears for a share that does not exist.
    if (whole == 0)
        return "-";
    // The unrounded value goes into data-value and only the shown text is rounded: 1 of 3 gives
    // data-value 33.3333333333333 and shows "33.33 %".
    const double value = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f %%", value);
    return figure(key, number(value), shown);
}

// A name short enough to label a bar: its first characters (the table beside has it whole).
std::string label(std::string_view name) {
    // Counted in code points, not bytes: a day written YYYY-MM-DD takes ten and stays whole, and
    // fourteen Chinese characters fit although they take 42 bytes.
    constexpr std::size_t characters = 14;
    std::size_t at = 0, seen = 0;
    while (at < name.size() && seen < characters) {
        // The first byte is taken whatever it is, so the loop moves on even when a name starts
        // with a stray continuation byte; the inner loop then takes the rest of the sequence, so
        // the cut never falls inside a character.
        ++at;
        while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
            ++at; // the rest of a UTF-8 sequence
        ++seen;
    }
    // The ellipsis is added only when bytes are left over, so a name of exactly fourteen
    // characters is returned unchanged.
    return at < name.size() ? std::string(name.substr(0, at)) + "\u2026" : std::string(name);
}

// Bars of first-pass and final yield, one pair per row, 0 to 100 %.
std::string yield_chart(const std::vector<ReportFigures::YieldOf> &rows, const std::string &title) {
    // In SVG user units, which are pixels here because width and height equal the viewBox. `left`
    // holds the percent figures, `bottom` the slanted names. Three rows give a width of 40 + 3 *
    // 38 + 10 + 80 = 244 and a height of 240.
    constexpr int bar = 14, gap = 10, height = 160, top = 10, bottom = 70, left = 40;
    // Room on the right for the last label, which leans out of the bars.
    const int width = left + static_cast<int>(rows.size()) * (2 * bar + gap) + gap + 80;
    std::string svg = "<svg class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(top + height + bottom) +
                      "\" viewBox=\"0 0 " + std::to_string(width) + ' ' + std::to_string(top + height + bottom) +
                      "\"><title>" + title + "</title>";
    // SVG's y grows downwards, so heights are taken off the base line at 170: 0 % lies at y 170,
    // 25 % at 130 and 100 % at 10. With a height of 160 each step is exactly 40, so the integer
    // division loses nothing.
    for (int percent = 0; percent <= 100; percent += 25) {
        const int y = top + height - height * percent / 100;
        svg += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(width) + "\" y1=\"" +
               std::to_string(y) + "\" y2=\"" + std::to_string(y) + "\" class=\"grid\"/><text x=\"" +
               std::to_string(left - 4) + "\" y=\"" + std::to_string(y + 4) + "\" text-anchor=\"end\">" +
               std::to_string(percent) + "</text>";
    }
    int x = left + gap;
    for (const ReportFigures::YieldOf &row : rows) {
        const auto bar_of = [&](long part, const char *type, int at) {
            // A row without modules gets bars of height 0; dividing by zero would put "nan" into
            // the attributes of the rect.
            const double share = row.yield.modules ? static_cast<double>(part) / row.yield.modules : 0;
            // A share of 0.5 gives a height of 80 and a top at y 90, so the bar's foot rests on
            // the 0 % line.
            const double h = height * share;
            svg += "<rect class=\"" + std::string(type) + "\" x=\"" + std::to_string(at) + "\" y=\"" +
                   number(top + height - h) + "\" width=\"" + std::to_string(bar) + "\" height=\"" + number(h) + "\"/>";
        };
        // The two bars of a row touch, first-pass left and final right; the class names pick their
        // colours from the style sheet.
        bar_of(row.yield.first_ok, "first", x);
        bar_of(row.yield.final_ok, "final", x + bar);
        const int label_x = x + bar, label_y = top + height + 8;
        // The text is moved first and then turned, so it rotates about its own start, under the
        // middle of the pair. The name is shortened before it is escaped: cutting afterwards could
        // split an entity such as "&amp;" in two.
        svg += "<text class=\"label\" transform=\"translate(" + std::to_string(label_x) + ',' +
               std::to_string(label_y) + ") rotate(45)\">" + html_text(label(row.name)) + "</text>";
        // The same step per row as in `width`; the two must change together, or the last bars and
        // labels run out of the picture.
        x += 2 * bar + gap;
    }
    return svg + "</svg>";
}

// Attempts per bucket of cycle time.
std::string cycle_chart(const std::vector<ReportFigures::Bucket> &buckets, const std::string &title) {
    constexpr int bar = 24, height = 160, top = 10, bottom = 50, left = 60;
    const int width = left + static_cast<int>(buckets.size()) * bar + 60;
    // Starts at 1 so that an empty histogram, or one with only empty buckets, does not divide by
    // zero below.
    long most = 1;
    for (const ReportFigures::Bucket &bucket : buckets)
        most = std::max(most, bucket.attempts);
    std::string svg = "<svg class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(top + height + bottom) +
                      "\" viewBox=\"0 0 " + std::to_string(width) + ' ' + std::to_string(top + height + bottom) +
                      "\"><title>" + title + "</title>";
    // The scale has two marks only: the largest bucket's count at the top and 0 at the foot.
    svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 8) + "\" text-anchor=\"end\">" +
           std::to_string(most) + "</text><text x=\"" + std::to_string(left - 4) + "\" y=\"" +
           std::to_string(top + height) + "\" text-anchor=\"end\">0</text>";
    int x = left;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        // Heights are relative to the fullest bucket, which fills all 160: with counts of 5 and
        // 20, the bars are 40 and 160 high.
        const double h =
            static_cast<double>(height) * static_cast<double>(buckets[i].attempts) / static_cast<double>(most);
        // Each bucket has a slot of 24; the bar is inset by 1 on both sides, which leaves a gap of
        // 2 between neighbours.
        svg += "<rect class=\"first\" x=\"" + std::to_string(x + 1) + "\" y=\"" + number(top + height - h) +
               "\" width=\"" + std::to_string(bar - 2) + "\" height=\"" + number(h) + "\"/>";
        // Labelling every bucket would crowd the slanted numbers, so every fourth and the last get
        // one: of ten buckets, numbers 0, 4, 8 and 9. The label stands at the slot's left edge
        // because it gives the bucket's lower bound.
        if (i % 4 == 0 || i + 1 == buckets.size())
            svg += "<text class=\"label\" transform=\"translate(" + std::to_string(x) + ',' +
                   std::to_string(top + height + 8) + ") rotate(45)\">" + number(buckets[i].from) + "</text>";
        x += bar;
    }
    return svg + "</svg>";
}

const char *const style = R"(
body { font-family: sans-serif; margin: 1.5em; color: #111; }
h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
.summary td:first-child { font-weight: bold; }
.chart text { font-size: 11px; fill: #111; }
.chart .grid { stroke: #ccc; stroke-width: 1; }
.chart .first { fill: #4a7ebb; } .chart .final { fill: #9bbb59; }
.legend span { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle; }
section { break-inside: avoid; page-break-inside: avoid; }
@media print {
  body { margin: 0; font-size: 10pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  table { page-break-inside: auto; } tr { page-break-inside: avoid; }
}
)";

} // namespace

std::string report_language() {
    // As the window: Chinese for a zh locale and for C and POSIX, English for any other.
    const QLocale system = QLocale::system();
    if (system.name() == QLatin1String("C"))
        return "zh";
    // value(0) is the most preferred language, or an empty string when the list is empty, which
    // then counts as the C locale.
    const QString name = system.uiLanguages().value(0).trimmed();
    // "C." with the point covers names such as C.UTF-8 without catching other names that merely
    // begin with a C.
    const bool c_locale = name.isEmpty() || name == QLatin1String("C") || name.startsWith(QLatin1String("C.")) ||
                          name == QLatin1String("POSIX");
    // The prefix matches every script and region, such as zh-CN or zh-Hant-TW. The || binds
    // tighter than the ?:, so both conditions choose "zh".
    return c_locale || name.startsWith(QLatin1String("zh"), Qt::CaseInsensitive) ? "zh" : "en";
}

std::string report_html(const ReportFigures &figures, const QStringList &files, const std::string &language) {
    // Anything other than exactly "zh" gives the English page, here and in the lang attribute.
    const Page page(language == "zh");
    // The policy forbids the browser to load or run anything except inline styles and data:
    // pictures. 'unsafe-inline' is needed for the style element and for the style attributes of
    // the legend; without it the page would lose its layout and colours.
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(language == "zh" ? "zh-CN" : "en") +
                       "\">\n<head><meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" "
                       "content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n<title>" +
                       page.say("title") + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
    html += "<h1>" + page.say("title") + "</h1>\n<p>" + page.say("source") + ':';
    // encodeName gives the name in the bytes the file system uses, and html_text copes with those
    // that are not UTF-8.
    for (const QString &file : files)
        html += " <code>" + html_text(QFile::encodeName(file).toStdString()) + "</code>";
    html += "</p>\n";

    const ReportFigures::Yield &modules = figures.modules;
    // Both cells are inserted as markup: the values are spans from figure and share, so escaping
    // here would show their tags.
    const auto row = [](const std::string &name, const std::string &value) {
        return "<tr><td>" + name + "</td><td class=\"n\">" + value + "</td></tr>\n";
    };
    html += "<section><table class=\"summary\">\n";
    html += row(page.say("attempts"), figure("attempts", figures.attempts));
    html += row(page.say("modules"), figure("modules.count", modules.modules));
    // Percentage and then count, as in "95.00 % (19)"; without modules it reads "- (0)".
    html += row(page.say("first_pass"), share("modules.first_pass_percent", modules.first_ok, modules.modules) + " (" +
                                            figure("modules.first_pass_ok", modules.first_ok) + ')');
    html += row(page.say("final"), share("modules.final_percent", modules.final_ok, modules.modules) + " (" +
                                       figure("modules.final_ok", modules.final_ok) + ')');
    html += row(page.say("unknown"), figure("modules.unknown_outcome", figures.unknown_outcome));
    html += row(page.say("reservations"), figure("reservations", figures.reservations));
    html += row(page.say("skipped"), figure("skipped.count", figures.skipped));
    html += "</table></section>\n";

    const std::string legend = "<p class=\"legend\"><span style=\"background:#4a7ebb\"></span>" +
                               page.say("first_pass") + "<span style=\"background:#9bbb59\"></span>" +
                               page.say("final") + "</p>\n";
    // Writes one whole section, chart, legend and table, straight into `html`, so the order of the
    // calls is the order on the page. `title` and `column` are keys of the page texts; `json` is
    // the array's name in the JSON.
    const auto yields = [&](const char *title, const char *column, const char *json,
                            const std::vector<ReportFigures::YieldOf> &rows) {
        html += "<section><h2>" + page.say(title) + "</h2>\n" + yield_chart(rows, page.say(title)) + legend;
        html += "<table><tr><th>" + page.say(column) + "</th><th class=\"n\">" + page.say("modules") +
                "</th><th class=\"n\">" + page.say("passed_first") + "</th><th class=\"n\">" + page.say("first_pass") +
                "</th><th class=\"n\">" + page.say("passed_last") + "</th><th class=\"n\">" + page.say("final") +
                "</th></tr>\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The index is the row's position in the vector, so rows must be written in that
            // order, unsorted and unfiltered: the first day has "yield_per_day.0.day" and
            // "yield_per_day.0.count".
            const std::string key = std::string(json) + '.' + std::to_string(i) + '.';
            const ReportFigures::Yield &yield = rows[i].yield;
            html += "<tr><td>" + figure(key + column, html_text(rows[i].name), html_text(rows[i].name)) +
                    "</td><td class=\"n\">" + figure(key + "count", yield.modules) + "</td><td class=\"n\">" +
                    figure(key + "first_pass_ok", yield.first_ok) + "</td><td class=\"n\">" +
                    share(key + "first_pass_percent", yield.first_ok, yield.modules) + "</td><td class=\"n\">" +
                    figure(key + "final_ok", yield.final_ok) + "</td><td class=\"n\">" +
                    share(key + "final_percent", yield.final_ok, yield.modules) + "</td></tr>\n";
        }
        html += "</table><p>" + page.say("day_rule") + "</p></section>\n";
    };
    yields("per_day", "day", "yield_per_day", figures.yield_per_day);
    yields("per_station", "station", "yield_per_station", figures.yield_per_station);

    html += "<section><h2>" + page.say("per_result") + "</h2>\n<table><tr><th>" + page.say("result") +
            "</th><th class=\"n\">" + page.say("count") + "</th></tr>\n";
    // Here the key ends in the result's own name rather than an index, as in
    // "attempts_per_result.ok"; figure escapes it for the attribute.
    for (const ReportFigures::Count &count : figures.results)
        html += "<tr><td>" + html_text(count.name) + "</td><td class=\"n\">" +
                figure("attempts_per_result." + shown_bytes(count.name), count.count) + "</td></tr>\n";
    html += "</table></section>\n";

    html += "<section><h2>" + page.say("cycle") + "</h2>\n";
    // Without timed attempts the median and the percentile are only their initial zeros, so the
    // section says "None." rather than showing 0 ms.
    if (figures.cycle_attempts > 0) {
        html += "<p>" + page.say("median") + ' ' +
                figure("cycle_ms.median", number(figures.cycle_median), number(figures.cycle_median)) + ' ' +
                page.say("ms") + ", " + page.say("p95") + ' ' +
                figure("cycle_ms.p95", number(figures.cycle_p95), number(figures.cycle_p95)) + ' ' + page.say("ms") +
                " (" + figure("cycle_ms.attempts", figures.cycle_attempts) + ")</p>\n";
        html += cycle_chart(figures.cycle_histogram, page.say("cycle"));
        html += "<table><tr><th class=\"n\">" + page.say("from") + "</th><th class=\"n\">" + page.say("to") +
                "</th><th class=\"n\">" + page.say("count") + "</th></tr>\n";
        for (std::size_t i = 0; i < figures.cycle_histogram.size(); ++i) {
            const ReportFigures::Bucket &bucket = figures.cycle_histogram[i];
            const std::string key = "cycle_histogram." + std::to_string(i) + '.';
            html += "<tr><td class=\"n\">" + figure(key + "from", number(bucket.from), number(bucket.from)) +
                    "</td><td class=\"n\">" + figure(key + "to", number(bucket.to), number(bucket.to)) +
                    "</td><td class=\"n\">" + figure(key + "attempts", bucket.attempts) + "</td></tr>\n";
        }
        html += "</table>";
    } else {
        html += "<p>" + page.say("none") + "</p>";
    }
    html += "</section>\n";

    html += "<section><h2>" + page.say("per_place") + "</h2>\n<table><tr><th>" + page.say("station") + "</th><th>" +
            page.say("port") + "</th><th>" + page.say("per_result") + "</th></tr>\n";
    for (std::size_t i = 0; i < figures.places.size(); ++i) {
        const ReportFigures::Place &place = figures.places[i];
        html += "<tr><td>" + html_text(place.station) + "</td><td>" + html_text(place.port) + "</td><td>";
        // Results of one place share a cell, each a name and its count followed by a space, as in
        // "ok 12 ". The key needs both the place's index and the result's name, since the same
        // result occurs at many places.
        for (const ReportFigures::Count &count : place.results)
            html += html_text(count.name) + ' ' +
                    figure("attempts_per_station_port." + std::to_string(i) + ".results." + shown_bytes(count.name),
                           count.count) +
                    ' ';
        html += "</td></tr>\n";
    }
    html += "</table></section>\n";

    html += "<section><h2>" + page.say("unknown_table") + "</h2>\n";
    if (figures.unknown_modules.empty()) {
        html += "<p>" + page.say("none") + "</p>";
    } else {
        html += "<table><tr><th class=\"n\">" + page.say("id") + "</th><th>" + page.say("station") + "</th><th>" +
                page.say("day") + "</th></tr>\n";
        for (const ReportFigures::Unknown &module : figures.unknown_modules)
            html += "<tr><td class=\"n\">" + (module.id ? std::to_string(*module.id) : std::string("-")) + "</td><td>" +
                    html_text(module.station) + "</td><td>" + html_text(module.day) + "</td></tr>\n";
        html += "</table>";
        // The list holds only the first few while unknown_outcome counts them all: with 25 unknown
        // and 20 listed, the line below the table reads "5 more".
        const long more = figures.unknown_outcome - static_cast<long>(figures.unknown_modules.size());
        if (more > 0)
            html += "<p>" + std::to_string(more) + ' ' + page.say("more") + "</p>";
    }
    html += "</section>\n";

    html += "<section><h2>" + page.say("twice") + "</h2>\n";
    if (figures.twice.empty()) {
        html += "<p>" + page.say("none") + "</p>";
    } else {
        html += "<table><tr><th class=\"n\">" + page.say("id") + "</th><th>" + page.say("station") + "</th><th>" +
                page.say("time") + "</th></tr>\n";
        // One row per attempt, with the ID only on the first, so that the rows below with an empty
        // cell read as belonging to it.
        for (const ReportFigures::Twice &twice : figures.twice)
            for (std::size_t i = 0; i < twice.attempts.size(); ++i)
                html += "<tr><td class=\"n\">" + (i == 0 ? std::to_string(twice.id) : std::string()) + "</td><td>" +
                        html_text(twice.attempts[i].station) + "</td><td>" + html_text(twice.attempts[i].time) +
                        "</td></tr>\n";
        html += "</table>";
    }
    html += "</section>\n</body>\n</html>\n";
    return html;
}
