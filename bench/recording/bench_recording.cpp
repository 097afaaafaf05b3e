// Figures for the measurement files:
//  - main-thread cost of handing over a full buffer (block copy + writer start),
//    and of the block copy alone
//  - the writer's time for 3601 samples (formatting and one append)
//  - main-thread cost of one RecordSample
#include "recording/measurementrecorder.h"
#include "recording/tsavelogth.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

void report(const char *what, std::vector<double> v, const char *unit)
{
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]; };
    std::printf("%-46s n=%-6zu median %9.3f %s   p99 %9.3f %s\n", what, v.size(), pct(0.5), unit, pct(0.99), unit);
}

double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir docs;
    if (!docs.isValid())
        return 1;

    PsuState psu;
    psu.SaveMeasEvery = 0;
    psu.IdnText = QStringLiteral("DELTA ELEKTRONIKA,SM15-100,123456,P0207");
    const qint64 tick = 0;
    QDateTime now = QDateTime::currentDateTime();
    MeasurementRecorder::Context c;
    c.documentsDir = docs.path() + QLatin1Char('/');
    c.startTime = now.addSecs(-3600);
    c.clock = {[&] { return tick; }, [&] { return now; }};
    MeasurementRecorder rec(psu, c);
    rec.Identified();

    // The tick stands still, so only a full buffer hands over: the sample
    // that fills it is the timed hand-over, as in a long run.
    std::vector<double> handOver, record;
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < SampleBuffer::Capacity - 1; ++i) {
            now = now.addMSecs(1);
            const double t0 = nowNs();
            rec.RecordSample(12.5, 0.25, 0x2108);
            record.push_back((nowNs() - t0) / 1e3);
        }
        now = now.addMSecs(1);
        const double t0 = nowNs();
        rec.RecordSample(12.5, 0.25, 0x2108);
        handOver.push_back((nowNs() - t0) / 1e3);
        if (rec.SampleIndex() != -1 || !rec.WaitForWriter(10000)) {
            std::fprintf(stderr, "no hand-over in round %d\n", round);
            return 1;
        }
    }
    report("sample that hands over 3601 (main thread)", handOver, "us");
    {
        SampleBuffer a, b;
        for (int i = 0; i < SampleBuffer::Capacity; ++i)
            a.append({i, 0, 0, 0});
        std::vector<double> copy;
        for (int round = 0; round < 1000; ++round) {
            const double t0 = nowNs();
            b.assign(a);
            copy.push_back((nowNs() - t0) / 1e3);
        }
        report("  of which the block copy of 3601 samples", copy, "us");
    }
    report("RecordSample (main thread, no hand-over)", record, "us");

    // The writer's own work, run on this thread so that only it is timed.
    auto job = std::make_shared<WriterJob>();
    {
        SampleBuffer full;
        for (int i = 0; i < SampleBuffer::Capacity; ++i)
            full.append({now.toMSecsSinceEpoch() + i * 1000, 0x2108, 12.5 + i * 1e-3, 0.25});
        job->samples.assign(full);
    }
    job->fileName = docs.path() + QStringLiteral("/Measured/writer.txt");
    std::vector<double> writer;
    for (int round = 0; round < 50; ++round) {
        const double t0 = nowNs();
        TSaveLogTH::Execute(*job);
        writer.push_back((nowNs() - t0) / 1e6);
        if (job->outcome != WriterJob::Outcome::Written)
            return 1;
    }
    report("writer: 3601 samples appended", writer, "ms");
    return 0;
}
