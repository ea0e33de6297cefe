// BuildPyramids against its baselines, all in one process and on the same random picture:
//
//   Memset     writes the bytes a build leaves in memory (every Gaussian and Laplacian level; the
//              expansion passes through two rows of scratch, which stay in cache), into the same
//              buffers: the floor that memory sets.
//   Reference  the plain direct-sum reference the tests hold the engine to.
//   OpenCV     (when built with it) the same chain in OpenCV on one thread: pyrDown level by level
//              to 1 x 1 with the same floor-halved sizes, pyrUp of each coarser level to the finer
//              size, and a subtraction (saturating, where ours wraps). Its kernel is 1 4 6 4 1,
//              not ours, but the work is alike.
//
// Each benchmark runs its work once before timing: fresh buffers fault their pages in on first
// touch, which on a virtual machine can cost more than the work itself. After the runs it prints
// the build's time over each baseline's.
#include "pyramid.h"
#include "pyramid_reference.h"

#include <benchmark/benchmark.h>

#ifdef TARNEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::int32_t kSides[] = {1024, 4096, 4001};
const int kRepetitions = 5;

std::vector<unsigned char> RandomPicture(std::int32_t side)
{
    std::mt19937 random(static_cast<std::uint32_t>(side));
    std::vector<unsigned char> picture(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (unsigned char &p : picture)
        p = static_cast<unsigned char>(random() & 0xffu);
    return picture;
}

std::size_t Square(std::int32_t side)
{
    return static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
}

// Bytes one build leaves in memory: both levels of every side.
std::int64_t BytesWritten(std::int32_t side)
{
    std::int64_t bytes = 0;
    for (std::int32_t s = side; s > 0; s >>= 1)
        bytes += static_cast<std::int64_t>(Square(s)) * 2;
    return bytes;
}

// Allocates the engine's record for side x side and frees it again when the benchmark ends.
class Record
{
public:
    explicit Record(std::int32_t side) { AllocPyramids(side, side); }
    ~Record() { FreePyramids(); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    bool Ok() const { return PyramidBuffers.scratch != nullptr; }
};

void BM_BuildPyramids(benchmark::State &state)
{
    const std::int32_t side = static_cast<std::int32_t>(state.range(0));
    const std::vector<unsigned char> grey = RandomPicture(side);
    const Record record(side);
    if (!record.Ok())
    {
        state.SkipWithError("AllocPyramids failed");
        return;
    }
    unsigned char *gauss[MAX_LEVELS], *laplace[MAX_LEVELS];
    BuildPyramids(grey.data(), gauss, laplace);
    for (auto _ : state)
    {
        BuildPyramids(grey.data(), gauss, laplace);
        benchmark::DoNotOptimize(gauss[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BytesWritten(side));
}

// Writes the bytes a build leaves in memory, into the same buffers.
void MemsetLikeABuild(std::int32_t side)
{
    int k = 0;
    for (std::int32_t s = side; s > 0; s >>= 1, ++k)
    {
        std::memset(PyramidBuffers.gauss[k], k, Square(s));
        std::memset(PyramidBuffers.laplace[k], k, Square(s));
    }
}

void BM_Memset(benchmark::State &state)
{
    const std::int32_t side = static_cast<std::int32_t>(state.range(0));
    const Record record(side);
    if (!record.Ok())
    {
        state.SkipWithError("AllocPyramids failed");
        return;
    }
    MemsetLikeABuild(side);
    for (auto _ : state)
    {
        MemsetLikeABuild(side);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BytesWritten(side));
}

void BM_Reference(benchmark::State &state)
{
    const std::int32_t side = static_cast<std::int32_t>(state.range(0));
    const std::vector<unsigned char> grey = RandomPicture(side);
    reference::Pyramids pyramids;
    reference::Build(grey.data(), side, pyramids);
    for (auto _ : state)
    {
        reference::Build(grey.data(), side, pyramids);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BytesWritten(side));
}

#ifdef TARNEL_HAVE_OPENCV
void BM_OpenCV(benchmark::State &state)
{
    const std::int32_t side = static_cast<std::int32_t>(state.range(0));
    std::vector<unsigned char> grey = RandomPicture(side);
    const cv::Mat picture(side, side, CV_8UC1, grey.data());
    std::vector<cv::Mat> gauss, laplace;
    for (std::int32_t s = side; s > 0; s >>= 1)
    {
        gauss.emplace_back(s, s, CV_8UC1);
        laplace.emplace_back(s, s, CV_8UC1);
    }
    cv::Mat expanded(side, side, CV_8UC1);
    const auto chain = [&] {
        picture.copyTo(gauss[0]);
        for (std::size_t k = 0; k + 1 < gauss.size(); ++k)
        {
            const int s = gauss[k].rows;
            cv::pyrDown(gauss[k], gauss[k + 1], cv::Size(s >> 1, s >> 1));
            cv::Mat scratch = expanded(cv::Rect(0, 0, s, s));
            cv::pyrUp(gauss[k + 1], scratch, cv::Size(s, s));
            cv::subtract(gauss[k], scratch, laplace[k]);
        }
        laplace.back().setTo(128);
    };
    chain();
    for (auto _ : state)
    {
        chain();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BytesWritten(side));
}
#endif

struct Seconds
{
    double real = 0;
    double cpu = 0;
};

// Keeps the fastest repetition's times per iteration, by name, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && !run.error_occurred)
            {
                const double iterations = static_cast<double>(run.iterations);
                times[run.run_name.function_name + "/" + run.run_name.args] = {
                    run.real_accumulated_time / iterations, run.cpu_accumulated_time / iterations};
            }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, Seconds> times;
};

// Prints one table of times and ratios; which picks the real or the CPU time. CPU time leaves
// out the time the benchmark waited for a processor, so it is the steadier on a shared machine.
void PrintRatios(const std::map<std::string, Seconds> &times, const char *title, double Seconds::*which)
{
    std::printf("\nBuildPyramids over each baseline, %s of the fastest repetitions (lower is better):\n",
                title);
    std::printf("%8s %12s %12s %12s %12s %12s %12s\n", "side", "build ms", "memset ms", "build/memset",
                "build/ref", "OpenCV ms", "build/OpenCV");
    for (const std::int32_t side : kSides)
    {
        const std::string n = "/" + std::to_string(side);
        const auto find = [&](const char *name) {
            const auto it = times.find(std::string(name) + n);
            return it == times.end() ? 0.0 : it->second.*which;
        };
        const double build = find("BM_BuildPyramids"), memset = find("BM_Memset");
        const double ref = find("BM_Reference"), opencv = find("BM_OpenCV");
        const auto ratio = [&](double baseline) { return baseline > 0 ? build / baseline : 0.0; };
        std::printf("%8d %12.3f %12.3f %12.2f %12.4f %12.3f %12.2f\n", side, build * 1e3, memset * 1e3,
                    ratio(memset), ratio(ref), opencv * 1e3, ratio(opencv));
    }
}

// Each benchmark is repeated and judged by its fastest repetition: the machine may be busy with
// other work, which only ever adds time.
void Register(const char *name, void (*fn)(benchmark::State &), std::int32_t side)
{
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(side)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions)
        ->ComputeStatistics(
            "min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef TARNEL_HAVE_OPENCV
    // The engine runs on one thread; so does the comparison.
    cv::setNumThreads(0);
#endif
    for (const std::int32_t side : kSides)
    {
        Register("BM_BuildPyramids", BM_BuildPyramids, side);
        Register("BM_Memset", BM_Memset, side);
        Register("BM_Reference", BM_Reference, side);
#ifdef TARNEL_HAVE_OPENCV
        Register("BM_OpenCV", BM_OpenCV, side);
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatios(reporter.times, "real time", &Seconds::real);
    PrintRatios(reporter.times, "CPU time", &Seconds::cpu);
    return 0;
}
