#include "frontpanel/tpsufrontpf.h"

// The front panel's calls into the measurement and log files.

void TPsuFrontpF::RecordSample(double, double, qint32)
{
}

int TPsuFrontpF::SaveMeasurements()
{
    return 1;
}

void TPsuFrontpF::AccumulateLogSample(double, double)
{
}

void TPsuFrontpF::WriteLogLine()
{
}
