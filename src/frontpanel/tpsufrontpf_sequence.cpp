#include "frontpanel/tpsufrontpf.h"

// The front panel's calls into the local sequence (run timer, timing table,
// U/I curve).

void TPsuFrontpF::RefreshSequence()
{
}

void TPsuFrontpF::TimingFromTable()
{
}

void TPsuFrontpF::CurveFromTable()
{
}
