/*
 * Renders a pitch-shifted signal from a ring of past samples with two crossfaded read taps, either
 * directly for one channel or through a plan that several channels share. For the shared route,
 * planTaps() first advances the phases and then fills a TapPlan with ring indices, fractions and
 * gains, using vector code where the stretch allows it and single samples otherwise. shiftAndMix()
 * afterwards reads the ring through that plan and blends the result into the dry samples in place.
 * The geometry has to pass canPlanTaps() before planTaps() is used, and the two steps have to
 * agree on the ring's layout.
 */
#include "TuneDsp.h"
#include "TuneVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorval::tune
{

//==============================================================================
float shifterWindowLength (double sampleRate) noexcept
{
    return (float)(sampleRate * 0.045);
}

namespace
{
struct TapRead
{
    int delay;      // whole samples behind the produced sample
    float fraction; // interpolation weight towards the next newer sample
};

// The tap's delay as the logical history's arithmetic gives it.
inline TapRead locateTap (float pos, int logicalPos, float phase, const ShiftSource& src,
                          float historyLengthAsFloat) noexcept
{
    // locateTaps repeats these float operations in the same order, so both routes round alike; a
    // change here has to be made there too.
    float d = pos - (phase * src.windowLength + minimumTapDelay);

    // A loop, because a phase outside [0, 1] can put the position more than one history length
    // back.
    while (d < 0.0f)
        d += historyLengthAsFloat;

    const int whole = (int)d;
    // At 44100 Hz the window is 1984.5 and the history 5292. Position 200 at phase 0.5 gives d =
    // -952.25, wrapped to 4339.75; the delay 200 - 4339 = -4139 becomes 1153, and with fraction
    // 0.75 the tap reads exactly 1152.25 samples back.
    int delay = logicalPos - whole;

    if (delay < 0 || delay >= src.historyLength)
    {
        // The remainder keeps the sign of the delay, hence the correction after it.
        delay %= src.historyLength;
        if (delay < 0)
            delay += src.historyLength;
    }

    return {delay, d - (float)whole}; // d >= 0, so its whole part is its floor
}

// floorf for the phases' small range, without a library call per sample.
inline float floorOfSmall (float x) noexcept
{
    // Holds only while x fits an int. An exact -1.0 truncates to itself and is left as it is.
    const auto truncated = (float)(int)x;
    return truncated > x ? truncated - 1.0f : truncated;
}

inline float readTap (const float* ring, int ringSize, int current, const TapRead& tap) noexcept
{
    int j = current - tap.delay;
    if (j < 0)
        j += ringSize;

    // The wrap is explicit here, so this route does not need the extra copy of the first sample
    // that shiftAndMix() relies on.
    int next = j + 1;
    if (next == ringSize)
        next = 0;

    return ring[j] + tap.fraction * (ring[next] - ring[j]);
}
} // namespace

void shiftChannel (float ratio, float& phaseA, float& phaseB, const ShiftSource& src, int firstSample,
                   int numSamples, float* out) noexcept
{
    // Zero at ratio 1: the taps then keep their distance and the output is a fixed blend of two
    // delayed copies.
    const float inc = (1.0f - ratio) / src.windowLength;
    const auto historyLengthAsFloat = (float)src.historyLength;

    float a = phaseA, b = phaseB;
    // One modulo for the start; the loop then steps the index and wraps it by comparison.
    int current = (src.ringBlockStart + firstSample) % src.ringSize;

    for (int i = 0; i < numSamples; ++i)
    {
        const int logicalPos = src.historyWritePos + firstSample + i;
        const auto pos = (float)logicalPos;

        const TapRead tapA = locateTap (pos, logicalPos, a, src, historyLengthAsFloat);
        const TapRead tapB = locateTap (pos, logicalPos, b, src, historyLengthAsFloat);
        const float valueA = readTap (src.ring, src.ringSize, current, tapA);
        const float valueB = readTap (src.ring, src.ringSize, current, tapB);

        const float gainA = 1.0f - std::abs (2.0f * a - 1.0f);
        const float gainB = 1.0f - std::abs (2.0f * b - 1.0f);

        // Two gains of 0.05 add up to 0.1, which is raised to 0.2, so the output fades to half
        // level there instead of being boosted to full.
        out[i] = (valueB * gainB + gainA * valueA) / std::max (gainA + gainB, gainSumFloor);

        a = a + inc;
        b = b + inc;
        a = a - floorOfSmall (a);
        b = b - floorOfSmall (b);

        if (++current == src.ringSize)
            current = 0;
    }

    phaseA = a;
    phaseB = b;
}

void mixChannel (float* out, const float* dry, int numSamples, float mixPercent) noexcept
{
    const float m = mixPercent / 100.0f;
    const float dryShare = 1.0f - m;

    for (int i = 0; i < numSamples; ++i)
        out[i] = m * out[i] + dryShare * dry[i];
}

//==============================================================================
namespace
{
using namespace vectors;

// The width of the AVX-512 kernel. Padding to it also suits the kernels with 4 and 8 lanes.
constexpr int widestVector = 16;
// Rounding a count up to whole vectors must stay inside the plan's arrays: 241 samples round up to
// 256, exactly the capacity.
static_assert (TapPlan::capacity % widestVector == 0, "plans are read in whole vectors");

// The phases each sample of the stretch uses (those from before its own
// update), advanced one sample at a time as shiftChannel does. While the
// phases stay in [0, 1] and move by less than half a period per sample,
// x - floor (x) is x + 1, x - 1 or x itself, picked by a comparison.
void advancePhases (float inc, float& phaseA, float& phaseB, int numSamples, float* usedA,
                    float* usedB) noexcept
{
    float a = phaseA, b = phaseB;

    if (std::abs (inc) < 0.5f && a >= 0.0f && a <= 1.0f && b >= 0.0f && b <= 1.0f)
    {
        // From 0.9 a step of 0.3 gives 1.2 and wraps to 0.2; from 0.1 a step of -0.3 gives -0.2
        // and wraps to 0.8. A tiny negative x such as -1e-9 rounds to exactly 1.0, which is why 1
        // counts as in range.
        const auto wrap = [] (float x) { return x < 0.0f ? x - -1.0f : (x >= 1.0f ? x - 1.0f : x); };

        for (int i = 0; i < numSamples; ++i)
        {
            usedA[i] = a;
            usedB[i] = b;
            a = wrap (a + inc);
            b = wrap (b + inc);
        }
    }
    else
    {
        // Bigger steps can cross more than one period and need the real floor: 0.2 with a step of
        // -1.5 gives -1.3, whose floor of -2 leads to 0.7.
        for (int i = 0; i < numSamples; ++i)
        {
            usedA[i] = a;
            usedB[i] = b;
            a = a + inc;
            b = b + inc;
            a = a - floorOfSmall (a);
            b = b - floorOfSmall (b);
        }
    }

    phaseA = a;
    phaseB = b;
}

// shiftChannel's tap arithmetic for one sample, into the plan.
void planOneSample (const ShiftSource& src, int firstSample, int i, float usedA, float usedB,
                    TapPlan& plan) noexcept
{
    const int logicalPos = src.historyWritePos + firstSample + i;
    const auto pos = (float)logicalPos;
    const auto historyLengthAsFloat = (float)src.historyLength;
    // Widened before the additions, so the sum cannot overflow int.
    const int current = (int)(((long long)src.ringBlockStart + firstSample + i) % src.ringSize);

    // The delay is below the history length, which canPlanTaps() keeps within the ring size, so
    // one added ring length is enough.
    const auto ringIndex = [&] (int delay)
    {
        const int j = current - delay;
        return j < 0 ? j + src.ringSize : j;
    };

    const TapRead tapA = locateTap (pos, logicalPos, usedA, src, historyLengthAsFloat);
    const TapRead tapB = locateTap (pos, logicalPos, usedB, src, historyLengthAsFloat);
    // Only the older sample's index is stored; shiftAndMix() finds the newer one at the index
    // after it.
    plan.olderA[i] = ringIndex (tapA.delay);
    plan.olderB[i] = ringIndex (tapB.delay);
    plan.fractionA[i] = tapA.fraction;
    plan.fractionB[i] = tapB.fraction;
    plan.gainA[i] = 1.0f - std::abs (2.0f * usedA - 1.0f);
    plan.gainB[i] = 1.0f - std::abs (2.0f * usedB - 1.0f);
    plan.divisor[i] = std::max (plan.gainA[i] + plan.gainB[i], gainSumFloor);
}

// locateTap and the ring index for a vector of samples. The wraps of d and
// of the delay take one step here; the delays' range is kept so the caller
// can see whether one step was enough.
template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline void locateTaps (Floats phase, Floats pos, Ints logical, Ints current,
                                                        const ShiftSource& src, Ints& older, Floats& fraction,
                                                        Ints& lowest, Ints& highest) noexcept
{
    const auto H = QUORVAL_SPLAT (Ints, src.historyLength);
    const auto ringSize = QUORVAL_SPLAT (Ints, src.ringSize);
    const auto none = QUORVAL_SPLAT (Ints, 0);
    const auto zero = QUORVAL_SPLAT (Floats, 0.0f);

    Floats d =
        pos - (phase * QUORVAL_SPLAT (Floats, src.windowLength) + QUORVAL_SPLAT (Floats, minimumTapDelay));
    // The comparison gives a mask per lane, and ?: on vectors picks lane by lane after computing
    // both sides.
    d = d < zero ? d + QUORVAL_SPLAT (Floats, (float)src.historyLength) : d;
    // Truncates towards zero as the scalar int cast does, which equals the floor because d is no
    // longer negative.
    const Ints whole = __builtin_convertvector(d, Ints);
    fraction = d - __builtin_convertvector(whole, Floats);

    Ints delay = logical - whole;
    // d needs one step for phases in [0, 1] (the caller sees to that), as
    // the history is longer than the taps' reach; the delay's range is kept.
    lowest = delay < lowest ? delay : lowest;
    highest = delay > highest ? delay : highest;
    // The range above is taken from the unwrapped delay. One step each way handles -H up to 2H -
    // 1, which is exactly what planBody() accepts at its end.
    delay = delay < none ? delay + H : delay;
    delay = delay >= H ? delay - H : delay;

    older = current - delay;
    older = older < none ? older + ringSize : older;
}

// 1 - |2 phase - 1|, the magnitude taken by clearing the sign bit as fabs does.
template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline Floats gainOf (Floats phase) noexcept
{
    const auto one = QUORVAL_SPLAT (Floats, 1.0f);
    const Floats centred = QUORVAL_SPLAT (Floats, 2.0f) * phase - one;
    // A cast between vector types of equal size keeps the bits, so the mask works on the float's
    // own representation and clears its sign.
    return one - (Floats)((Ints)centred & QUORVAL_SPLAT (Ints, 0x7fffffff));
}

// The same arithmetic as planOneSample, a vector of samples at a time; false
// when some sample needs more than one wrap step (the caller then plans the
// stretch one sample at a time).
template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline bool planBody (const float* usedA, const float* usedB,
                                                      const ShiftSource& src, int firstSample, int numSamples,
                                                      TapPlan& plan) noexcept
{
    constexpr int lanes = lanesOf<Floats>();
    const auto lane = load<Ints> (laneNumbers);

    const auto floorValue = QUORVAL_SPLAT (Floats, gainSumFloor);
    const auto ringSize = QUORVAL_SPLAT (Ints, src.ringSize);
    const int logical0 = src.historyWritePos + firstSample;
    const int current0 = (int)(((long long)src.ringBlockStart + firstSample) % src.ringSize);
    // Lanes past the stretch work from phase 0 at the following positions, so
    // their delays are as valid as any and can count towards the range.
    auto lowest = QUORVAL_SPLAT (Ints, 0), highest = QUORVAL_SPLAT (Ints, 0);

    // The last vector may run past numSamples and write up to 15 further plan entries. They stay
    // within the capacity, and plan.count keeps shiftAndMix() from using them.
    for (int i = 0; i < numSamples; i += lanes)
    {
        const Ints logical = QUORVAL_SPLAT (Ints, logical0 + i) + lane;
        const Floats pos = __builtin_convertvector(logical, Floats);
        Ints current = QUORVAL_SPLAT (Ints, current0 + i) + lane;
        // current0 is below the ring size and the offset below TapPlan::capacity, which
        // canPlanTaps() requires the ring to reach, so one subtraction is enough.
        current = current >= ringSize ? current - ringSize : current;

        const auto a = load<Floats> (usedA + i), b = load<Floats> (usedB + i);
        Ints olderA, olderB;
        Floats fractionA, fractionB;
        locateTaps (a, pos, logical, current, src, olderA, fractionA, lowest, highest);
        locateTaps (b, pos, logical, current, src, olderB, fractionB, lowest, highest);
        const Floats gainA = gainOf<Floats, Ints> (a), gainB = gainOf<Floats, Ints> (b);
        const Floats sum = gainA + gainB;

        store (plan.olderA + i, olderA);
        store (plan.olderB + i, olderB);
        store (plan.fractionA + i, fractionA);
        store (plan.fractionB + i, fractionB);
        store (plan.gainA + i, gainA);
        store (plan.gainB + i, gainB);
        // The same choice as std::max makes in planOneSample.
        store (plan.divisor + i, sum < floorValue ? floorValue : sum);
    }

    // Tested once after the loop to keep it free of branches. On false the plan already holds
    // entries that may be wrong, so the caller has to rewrite the whole stretch.
    for (int l = 0; l < lanes; ++l)
        if (lowest[l] < -src.historyLength || highest[l] >= 2 * src.historyLength)
            return false;
    return true;
}

// Loads lane by lane, so the index must be valid in every lane, not just the ones of interest.
template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline Floats gather (const float* ring, Ints index) noexcept
{
    Floats v;
    for (int l = 0; l < lanesOf<Floats>(); ++l)
        v[l] = ring[index[l]];
    return v;
}

template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline void shiftAndMixBody (const TapPlan& plan, const float* ring,
                                                             float mixPercent, float* samples) noexcept
{
    constexpr int lanes = lanesOf<Floats>();
    const float m = mixPercent / 100.0f;
    const float dryShare = 1.0f - m;
    const auto wet = QUORVAL_SPLAT (Floats, m), dry = QUORVAL_SPLAT (Floats, dryShare);
    const int count = plan.count;

    int i = 0;
    // Whole vectors only: unlike the plan's arrays, samples is not known to have room beyond
    // count.
    for (; i + lanes <= count; i += lanes)
    {
        const auto olderA = load<Ints> (plan.olderA + i), olderB = load<Ints> (plan.olderB + i);
        // Shifting the base by one fetches the newer neighbours with the same indices. An index of
        // ringSize - 1 then reads the copy of the first sample stored at ring[ringSize].
        const auto a0 = gather<Floats> (ring, olderA), a1 = gather<Floats> (ring + 1, olderA);
        const auto b0 = gather<Floats> (ring, olderB), b1 = gather<Floats> (ring + 1, olderB);
        const Floats valueA = a0 + load<Floats> (plan.fractionA + i) * (a1 - a0);
        const Floats valueB = b0 + load<Floats> (plan.fractionB + i) * (b1 - b0);
        const Floats shifted =
            (valueB * load<Floats> (plan.gainB + i) + load<Floats> (plan.gainA + i) * valueA) /
            load<Floats> (plan.divisor + i);
        // The dry samples are loaded before the store replaces them, so the input buffer can
        // double as the output.
        store (samples + i, wet * shifted + dry * load<Floats> (samples + i));
    }

    // The remaining samples, fewer than one vector, go through the same operations in the same
    // order, so a sample's value does not depend on which loop handles it.
    for (; i < count; ++i)
    {
        const float a0 = ring[plan.olderA[i]], a1 = ring[plan.olderA[i] + 1];
        const float b0 = ring[plan.olderB[i]], b1 = ring[plan.olderB[i] + 1];
        const float valueA = a0 + plan.fractionA[i] * (a1 - a0);
        const float valueB = b0 + plan.fractionB[i] * (b1 - b0);
        const float shifted = (valueB * plan.gainB[i] + plan.gainA[i] * valueA) / plan.divisor[i];
        samples[i] = m * shifted + dryShare * samples[i];
    }
}

using PlanFunction = bool (*) (const float*, const float*, const ShiftSource&, int, int, TapPlan&) noexcept;
using ShiftAndMixFunction = void (*) (const TapPlan&, const float*, float, float*) noexcept;

bool planPortable (const float* usedA, const float* usedB, const ShiftSource& src, int firstSample,
                   int numSamples, TapPlan& plan) noexcept
{
    return planBody<Floats4, Ints4> (usedA, usedB, src, firstSample, numSamples, plan);
}

void shiftAndMixPortable (const TapPlan& plan, const float* ring, float mixPercent, float* samples) noexcept
{
    shiftAndMixBody<Floats4, Ints4> (plan, ring, mixPercent, samples);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The attribute allows AVX2 in this function alone while the rest of the file keeps the build's
// baseline; the always_inline body is compiled into it with the same instructions. It must only
// run where the processor supports them.
__attribute__ ((target ("avx2"))) bool planAvx2 (const float* usedA, const float* usedB,
                                                 const ShiftSource& src, int firstSample, int numSamples,
                                                 TapPlan& plan) noexcept
{
    return planBody<Floats8, Ints8> (usedA, usedB, src, firstSample, numSamples, plan);
}

__attribute__ ((target ("avx2"))) void shiftAndMixAvx2 (const TapPlan& plan, const float* ring,
                                                        float mixPercent, float* samples) noexcept
{
    shiftAndMixBody<Floats8, Ints8> (plan, ring, mixPercent, samples);
}

__attribute__ ((target ("avx512f,avx512bw,avx512dq,avx512vl"))) bool
planAvx512 (const float* usedA, const float* usedB, const ShiftSource& src, int firstSample, int numSamples,
            TapPlan& plan) noexcept
{
    return planBody<Floats16, Ints16> (usedA, usedB, src, firstSample, numSamples, plan);
}

__attribute__ ((target ("avx512f,avx512bw,avx512dq,avx512vl"))) void
shiftAndMixAvx512 (const TapPlan& plan, const float* ring, float mixPercent, float* samples) noexcept
{
    shiftAndMixBody<Floats16, Ints16> (plan, ring, mixPercent, samples);
}
#endif

// The processor is not checked here, so the kernel has to be one that isTuneKernelSupported()
// accepts. Builds without the wider functions use the portable one for any kernel.
PlanFunction planFunctionFor (TuneKernel kernel) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == TuneKernel::avx512)
        return planAvx512;
    if (kernel == TuneKernel::avx2)
        return planAvx2;
#endif
    (void)kernel;
    return planPortable;
}

// The plan's layout is the same for each width, so a plan made by one kernel can be read by
// another.
ShiftAndMixFunction shiftAndMixFunctionFor (TuneKernel kernel) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == TuneKernel::avx512)
        return shiftAndMixAvx512;
    if (kernel == TuneKernel::avx2)
        return shiftAndMixAvx2;
#endif
    (void)kernel;
    return shiftAndMixPortable;
}
} // namespace

bool canPlanTaps (const ShiftSource& src) noexcept
{
    // The first two conditions let ring indices wrap in one step, the last does so for the read
    // position. At 48000 Hz 5760 exceeds 2160 + 160 + 2; at 2000 Hz 240 does not exceed 90 + 160 +
    // 2, so that rate is refused.
    return src.ringSize >= TapPlan::capacity && src.historyLength <= src.ringSize &&
           (float)src.historyLength > src.windowLength + minimumTapDelay + 2.0f;
}

void planTaps (TuneKernel kernel, float ratio, float& phaseA, float& phaseB, const ShiftSource& src,
               int firstSample, int numSamples, TapPlan& plan) noexcept
{
    // A longer request is cut to the capacity and the phases advance only by what was planned, so
    // longer blocks have to be split by the caller.
    numSamples = std::clamp (numSamples, 0, TapPlan::capacity);
    float usedA[TapPlan::capacity], usedB[TapPlan::capacity];

    // Done once, ahead of the choice between vector and single-sample planning, so falling back
    // does not advance the phases twice.
    advancePhases ((1.0f - ratio) / src.windowLength, phaseA, phaseB, numSamples, usedA, usedB);

    // Lanes past the stretch compute harmless values from harmless phases.
    const int wholeVectors = (numSamples + widestVector - 1) / widestVector * widestVector;
    // 20 samples round up to 32, so 12 entries are cleared here for the vector loads to read.
    std::fill (usedA + numSamples, usedA + wholeVectors, 0.0f);
    std::fill (usedB + numSamples, usedB + wholeVectors, 0.0f);

    plan.count = numSamples;

    // Only the stretch's first phases can lie outside [0, 1] (if they were
    // handed in so); every later one has been wrapped.
    const bool phasesInRange = usedA[0] >= 0.0f && usedA[0] <= 1.0f && usedB[0] >= 0.0f && usedB[0] <= 1.0f;

    // The phase test comes first because the range check inside the vector code looks at delays
    // only and would not notice that d needed a second wrap. planOneSample then overwrites
    // whatever a failed attempt left in the stretch.
    if (!phasesInRange || !planFunctionFor (kernel) (usedA, usedB, src, firstSample, numSamples, plan))
        for (int i = 0; i < numSamples; ++i)
            planOneSample (src, firstSample, i, usedA[i], usedB[i], plan);
}

void shiftAndMix (TuneKernel kernel, const TapPlan& plan, const float* ring, float mixPercent,
                  float* samples) noexcept
{
    shiftAndMixFunctionFor (kernel) (plan, ring, mixPercent, samples);
}

} // namespace quorval::tune
