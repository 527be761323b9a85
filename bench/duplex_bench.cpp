// Both directions at once against one direction, for the library and for
// the strongest relay without it, side by side in one run:
//   library  program a <-> client A <-RecvPacket directly-> client B <-> program b
//   raw      program a <-> two threads per direction <-> program b
// Both use the full-duplex relay program (mrdp-relay-duplex) on each side.
// Per shape, each timed round of one direction (a to b and b to a in turn)
// is followed by a round of both directions with the same count each way,
// library and raw taking turns. The table gives the median rates (both
// directions counted together for "both ways") and the median of the
// round-by-round ratios of the time both directions take to the time one
// takes. Writes duplex_table.md and duplex.csv beside it.
//
//   mrdp-bench-duplex [--out DIR] [--scale FACTOR] [--shape N]...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "duplex_rounds.h"
#include "library_duplex.h"
#include "pipe_io.h"
#include "raw_duplex.h"
#include "relay_shapes.h"
#include "table_numbers.h"

namespace mirel_rdp::bench {
namespace {

constexpr int TimedRounds = 5;
constexpr const char* Program = "mrdp-relay-duplex";

uint32_t Scaled(uint32_t count, double scale) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(count * scale));
}

// What one rig's program list holds per shape: a warm-up round both ways,
// then per timed round one direction (a to b, b to a in turn) and both.
std::vector<DuplexRound> RoundsOf(const std::vector<const Shape*>& shapes, double scale,
                                  uint32_t Shape::*count) {
    std::vector<DuplexRound> rounds;
    for (const Shape* shape : shapes) {
        const RelayRound round{shape->size, shape->compressible, Scaled(shape->*count, scale)};
        rounds.push_back(
            {{round.size, round.compressible, std::max<uint32_t>(1, round.count / 10)}, true, true});
        for (int i = 0; i < TimedRounds; ++i) {
            rounds.push_back({round, i % 2 == 0, i % 2 == 1});
            rounds.push_back({round, true, true});
        }
    }
    return rounds;
}

struct Figures {
    std::vector<double> oneWayRates;
    std::vector<double> bothWaysRates;
    std::vector<double> timeRatios;
};

struct Row {
    const Shape* shape;
    Figures library;
    Figures raw;
    std::vector<double> libraryOfRaw;
    bool ok = true;
};

std::string Cell(const std::vector<double>& values) {
    return values.empty() ? "-" : Number(Median(values));
}

// The median and the range, for a ratio.
std::string RatioCell(const std::vector<double>& values) {
    if (values.empty()) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(values),
                  *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return text;
}

std::string Table(const std::vector<Row>& rows) {
    std::string table =
        "| Message | Library one way MB/s | Library both ways MB/s | Library time, both / one | Raw one way "
        "MB/s | "
        "Raw both ways MB/s | Raw time, both / one | Library / raw, both ways |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row& row : rows) {
        table += "| " + std::string(row.shape->name) + (row.ok ? "" : " (FAILED)") + " | " +
                 Cell(row.library.oneWayRates) + " | " + Cell(row.library.bothWaysRates) + " | " +
                 RatioCell(row.library.timeRatios) + " | " + Cell(row.raw.oneWayRates) + " | " +
                 Cell(row.raw.bothWaysRates) + " | " + RatioCell(row.raw.timeRatios) + " | " +
                 RatioCell(row.libraryOfRaw) + " |\n";
    }
    return table;
}

void WriteCsv(const std::string& path, const std::vector<Row>& rows) {
    std::ofstream csv(path);
    csv << "# message\tlibrary_one_way_MBps\tlibrary_both_ways_MBps\traw_one_way_MBps\traw_both_ways_MBps\t"
           "library_time_ratio\n";
    for (const Row& row : rows) {
        const auto value = [](const std::vector<double>& values) {
            return values.empty() ? std::string("-") : std::to_string(Median(values));
        };
        char ratio[64] = "";
        if (!row.library.timeRatios.empty()) {
            std::snprintf(ratio, sizeof ratio, "both / one: %.2f", Median(row.library.timeRatios));
        }
        csv << '"' << row.shape->name << "\"\t" << value(row.library.oneWayRates) << '\t'
            << value(row.library.bothWaysRates) << '\t' << value(row.raw.oneWayRates) << '\t'
            << value(row.raw.bothWaysRates) << "\t\"" << ratio << "\"\n";
    }
}

// One round of each kind on one rig; false once the rig is stuck.
template <typename Rig>
bool RunPair(Rig& rig, uint8_t& code, int i, uint32_t count, const Shape& shape, Figures& figures, Row& row,
             double& bothRate) {
    const DuplexRoundResult one = rig.RunRound(++code, i % 2 == 0, i % 2 == 1);
    const DuplexRoundResult both = rig.RunRound(++code, true, true);
    bothRate = 0;
    for (const DuplexRoundResult* result : {&one, &both}) {
        if (!result->ok) {
            std::fprintf(stderr, "\n  %s\n", result->report.c_str());
            row.ok = false;
        }
    }
    if (one.stuck || both.stuck) {
        return false;
    }
    const double megabytes = static_cast<double>(count) * shape.size / 1e6;
    if (one.ok && both.ok && one.seconds > 0 && both.seconds > 0) {
        figures.oneWayRates.push_back(megabytes / one.seconds);
        figures.bothWaysRates.push_back(2 * megabytes / both.seconds);
        figures.timeRatios.push_back(both.seconds / one.seconds);
        bothRate = figures.bothWaysRates.back();
    }
    return true;
}

int Main(int argc, char** argv) {
    std::string out;
    double scale = 1.0;
    std::vector<const Shape*> shapes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (argument == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (argument == "--shape" && i + 1 < argc && std::atoi(argv[i + 1]) >= 1 &&
                   std::atoi(argv[i + 1]) <= static_cast<int>(std::size(Shapes))) {
            shapes.push_back(&Shapes[std::atoi(argv[++i]) - 1]);
        } else {
            std::fprintf(stderr, "usage: mrdp-bench-duplex [--out DIR] [--scale FACTOR] [--shape N]...\n");
            return 2;
        }
    }
    if (scale <= 0) {
        scale = 1.0;
    }
    if (shapes.empty()) {
        for (const Shape& shape : Shapes) {
            shapes.push_back(&shape);
        }
    }
    KeepRunningOnBrokenPipes();
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    LibraryDuplex library(Program, RoundsOf(shapes, scale, &Shape::libraryCount));
    RawDuplex raw(Program, RoundsOf(shapes, scale, &Shape::rawCount));
    if (!library.Ready() || !raw.Ready()) {
        std::fprintf(stderr, "mrdp-bench-duplex: the relay programs did not start\n");
        return 1;
    }

    std::vector<Row> rows;
    bool allOk = true;
    bool stuck = false;
    uint8_t libraryCode = 0;
    uint8_t rawCode = 0;
    for (const Shape* shape : shapes) {
        Row row{shape};
        const uint32_t libraryCount = Scaled(shape->libraryCount, scale);
        const uint32_t rawCount = Scaled(shape->rawCount, scale);
        std::fprintf(stderr, "%-20s", shape->name);
        for (const DuplexRoundResult& warm :
             {library.RunRound(++libraryCode, true, true), raw.RunRound(++rawCode, true, true)}) {
            if (!warm.ok) {
                std::fprintf(stderr, "\n  warm-up: %s\n", warm.report.c_str());
                row.ok = false;
                stuck = stuck || warm.stuck;
            }
        }
        for (int i = 0; i < TimedRounds && !stuck; ++i) {
            double libraryBoth = 0;
            double rawBoth = 0;
            stuck = !RunPair(library, libraryCode, i, libraryCount, *shape, row.library, row, libraryBoth) ||
                    !RunPair(raw, rawCode, i, rawCount, *shape, row.raw, row, rawBoth);
            if (libraryBoth > 0 && rawBoth > 0) {
                row.libraryOfRaw.push_back(libraryBoth / rawBoth);
            }
            std::fprintf(stderr, ".");
        }
        std::fprintf(stderr, "\n");
        allOk = allOk && row.ok;
        rows.push_back(row);
        if (stuck) {
            break;
        }
    }

    const std::string table = Table(rows);
    std::printf(
        "\nBoth directions at once against one direction (MB = 10^6 bytes; rates are medians of %d rounds, "
        "both ways counting the bytes of both directions; the ratios are medians of the round-by-round "
        "ratios, lowest-highest in brackets; each direction carries the same count in both kinds of "
        "round):\n\n%s",
        TimedRounds, table.c_str());
    std::printf("\nLibrary log lines during the run: %llu\n",
                static_cast<unsigned long long>(library.LibraryLines()));
    if (!out.empty()) {
        WriteCsv(out + "/duplex.csv", rows);
        std::ofstream(out + "/duplex_table.md") << table;
    }
    if (stuck) {
        std::printf("\nThe relay stopped moving: see the lines above.\n");
    } else if (!allOk) {
        std::printf("\nSome messages did not arrive intact: see the lines above.\n");
    }
    return allOk ? 0 : 1;
}

}  // namespace
}  // namespace mirel_rdp::bench

int main(int argc, char** argv) {
    return mirel_rdp::bench::Main(argc, argv);
}
