// The poster's sheets drawn over a copy of the fitted preview: each sheet's share outlined, the
// glue strips neighbours share tinted, and each sheet's label in its share.
#pragma once

#include <QImage>

namespace q {

struct TPosterPlan;

// A copy of Fitted (the picture at the preview's size, its device pixel ratio kept) with the
// sheets of Plan: the edges of every share as 2-pixel lines that invert the colours, the edges a
// poster's border would take left out; the strips two neighbours share tinted; each sheet's
// label on a light rounded plate at the centre of its share, smaller on small shares and left
// out of shares too small to read it in.
QImage DrawPosterSheets(const QImage& Fitted, const TPosterPlan& Plan);

}  // namespace q
