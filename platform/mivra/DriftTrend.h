#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace platform::mivra
{

// The trend of how far a sound's stamps lie after its samples, and what of it the speed has taken up. Each
// frame gives a point: where it lies among the sound's samples, and how far its stamp lies after that. The
// points tell three things apart by how long they last:
// - a departure from the line that comes back within about a second (jitter, a burst of late or early
//   stamps, a single stamp far out) is an outlier: it moves nothing;
// - a change of offset that holds (a loss, a hole, a step, a join) starts a level on the same slope: the
//   rate stays as it was, whatever the size of the change and however often it comes;
// - a change of slope that holds is a change of rate, believed at once where it stands out of the scatter
//   (a large change under even stamps), else as the rate's fit shows it.
// A frame is judged once a second of frames after it has come (or when it is read), so the owner holds its
// sound back that long. The rate is a least-squares fit over summaries of a quarter of a second each (the
// median of their frames' offsets), one level of its own for each level (a pair across a level would
// carry its step), over the longest of the last 2 to 120 s whose slope the shorter spans agree with: a
// steady clock is known finely, one whose rate changes slowly is followed from its last seconds. What the
// drift has made is read off the levels themselves, their steps left out, so that a silence or a cut is
// owed by the drift only for the part the drift made. Places and offsets are in samples of the sound.
class DriftTrend final
{
public:
    struct Reading
    {
        bool steady = false;   // the rate is known
        double rate = 0;       // how much faster the stamps run than the samples
        double rateError = 0;  // a standard error
        bool changing = false; // the rate of the last seconds stands out of a longer span's
        double owed = 0;       // samples the drift has made that the speed has not taken up
        double owedError = 0;
        double takenUp = 0; // samples taken up so far, as `owed` counts them
        double level = 0;   // the offset the frame's stamp has by the line of its level, outliers aside
        double levelError = 0;
    };

    explicit DriftTrend(int sampleRate);

    // A frame at `place` stamped `offset` samples after it; `lossBefore`: the decoder could not use a
    // packet since the frame before, so the frame starts a level of its own (where the frames do not show
    // whole frames missing: then the line goes on across them).
    void Add(int64_t place, int64_t offset, bool lossBefore);
    // Samples the speed put in (taken out where negative), counted as taken up.
    void Played(int64_t samples);
    // A silence of `samples` put in before the frame at `place` (a cut where negative): the part the drift
    // made, counted as taken up from now on; the rest is a level's, or an outlier's.
    int64_t Filled(int64_t place, int64_t samples);
    // The trend for the frame at `place`: every frame up to it is judged first.
    Reading Read(int64_t place);

    double TakenUp() const { return m_takenUp; }

private:
    struct Point
    {
        double x;
        double y;
        bool loss;
    };
    // A quarter of a second of one level's points on the line: where they lie on average, the median of
    // their offsets.
    struct Bin
    {
        double x;
        double y;
        double k; // points
        int level;
        int segment;
    };
    // A level's first or last points, as one: where they lie on average, and their offset there on the
    // rate.
    struct Anchor
    {
        double x = 0;
        double y = 0;
        double count = 0;
    };
    // The run of judged points of one level at one rate.
    struct Piece
    {
        int level = 0;
        double x0 = 0;            // where it starts
        bool young = true;        // its first points do not yet span enough to tell its start
        std::vector<Point> first; // while young, all its points
        Anchor start;             // once it is no longer young
        bool startFrozen = false; // what the drift made before its start goes at the rate of then
        double startEdge = 0;
        // What the rate made on it, a stretch at a time, up to `rateFrom`; its error as for edges.
        double rateDrift = 0;
        double rateFrom = 0;
        double rateError = 0;
        double rateVar = 0;
        double rateBlockStart = 0;
    };
    struct EdgeAt
    {
        double closed; // where its piece ended
        double length;
    };
    struct Fit
    {
        bool valid = false;
        double slope = 0;
        double error = 0;
    };

    void SettleDue(bool force, double upTo);
    void SettleFront();
    void Begin();
    void Classify(double scatter);
    bool KnownStep(size_t count, bool reported = false);
    void Known(double samples);
    void AddKnown(double x, double samples);
    bool ChangesRate(const std::vector<double>& residuals, size_t count, double scatter, double& slope,
                     double& error, bool& continuous) const;
    void Take(const Point& point, bool outlier);
    void ClosePiece(double at);
    void Edge(double closed, double length);
    void Freeze(double now);
    std::pair<double, double> PieceDrift(double x, bool waiting) const;
    bool FirstOfContinuousRate() const;
    void StartPiece(double at);
    void NewLevel();
    void NewRate(double slope, double error, double span, bool continuous);
    void CloseBin();
    void UpdateRate();
    void SplitBins(double noise);
    Fit FitBins(double from, double noise) const;
    double BinNoise() const;

    std::vector<const Point*> ValuePoints(bool waiting, bool near) const;
    Anchor AnchorOf(const std::vector<const Point*>& points, bool judged) const;
    double Value(double x, bool waiting, double* error = nullptr) const;
    double PieceStart(bool waiting) const;
    std::pair<double, double> Drift(double x) const;
    size_t NextLoss() const;
    double Scatter() const;
    double LineScatter() const;
    double Tolerance(size_t count, double scatter, double along) const;

    const double m_second;
    const double m_calm;  // a difference that is none
    const double m_grain; // the least scatter of stamps
    const double m_wait;  // how long a departure must hold to be more than an outlier
    const double m_short; // the frames a departure is first seen in
    const double m_end;   // what the last frames must span to show a change
    const double m_span;  // the least span of a line
    const double m_bin;
    const double m_anchorSpan;   // of the points a level's value is read from
    const double m_window;       // the longest span the rate is fitted over
    std::deque<Point> m_pending; // waiting to be judged
    std::deque<Point> m_recent;  // judged, on the line, the last of the current piece
    std::deque<double> m_bends;  // how the steps between neighbouring frames change, the last ones
    std::deque<Bin> m_bins;
    std::vector<Point> m_binPoints;
    int64_t m_binSlot = 0;
    bool m_begun = false;
    Piece m_piece;
    int m_segment = 0;
    int m_binLevel = 0; // of the summaries to come: the current piece's, or the part of it after a step
    int m_levelIds = 0;
    double m_segmentStart = 0;
    double m_rate = 0;
    double m_rateError = INFINITY;
    double m_rateSpan = 0;   // of the data the rate comes from
    double m_fittedFrom = 0; // where that data starts
    double m_rateSpread = 0; // how far it lies from the longest span's: how much it changes
    // Counts each change of the frames the scatter comes from, so that it is worked out once for each.
    uint64_t m_version = 0;
    mutable uint64_t m_scatterVersion = UINT64_MAX;
    mutable double m_scatterKept = NAN;
    double m_longRate = 0; // the longest span's
    double m_longRateError = INFINITY;
    // What the drift made: on the pieces of the rates before the current one; on the current rate's
    // pieces before the current piece, as the steps between their anchors and their edges outside them,
    // which go at the current rate until they are a while old; and where the current rate came on without
    // a step, from the value there on the rate before to its first piece's start.
    double m_drifted = 0;
    double m_driftedVar = 0;
    double m_anchorVar = 0;
    std::deque<EdgeAt> m_edges;
    double m_openEdges = 0;
    double m_frozenEdges = 0;
    double m_edgeError = 0; // of the frozen edges since `m_edgeBlockStart`
    double m_edgeBlockStart = 0;
    bool m_continuous = false;
    bool m_rateFirstKnown = false; // the current rate's first piece has ended
    double m_junction = 0;
    double m_junctionFrom = 0;
    double m_lastEnd = 0; // the last piece's value where it ended
    Anchor m_lastAnchor;  // and its last points, on its rate
    double m_lastRate = 0;
    double m_takenUp = 0;
    // Sound missing that the line goes on across: taken off the offsets from where it is missing on; those
    // before the frames read folded into the base.
    struct KnownShift
    {
        double x;
        double samples;
    };
    std::deque<KnownShift> m_knownShifts;
    double m_knownBase = 0;
    double m_known = 0; // all of it, for the frames to come
};

} // namespace platform::mivra
