#pragma once

// Colour look-up tables of the luma-chroma pipeline.
//
// Samples are a 14-bit luma (0..16383) and two signed 16-bit colour
// differences (red minus luma, blue minus luma). QnLut2D maps a chroma pair to
// a new pair and a weight; QnLut3D maps a whole (Y, R-Y, B-Y) triplet through
// a 3-D grid whose chroma axes are power-law shaped, looked up trilinearly in
// pure integer arithmetic.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quenor/api/QnError.h"

namespace vexo_quenor {

// One node of a QnLut2D: a new chroma pair (u, v), a weight w (1024 = 1.0)
// and a fourth value that no operation reads.
struct QnLut2DNode {
    std::int16_t u = 0;
    std::int16_t v = 0;
    std::int16_t w = 0;
    std::int16_t spare = 0;
};

// Result of a bilinear QnLut2D lookup.
struct QnLut2DValue {
    int u = 0;
    int v = 0;
    int w = 0;
};

class QnLut2D {
public:
    QnLut2D() = default;
    virtual ~QnLut2D();
    QnLut2D(const QnLut2D&) = delete;
    QnLut2D& operator=(const QnLut2D&) = delete;

    // Allocates n x m nodes, each with w = 1024; 3 when memory runs out (the
    // earlier array stays), 6 for an empty grid, else 0.
    error Allocate(int n, int m);

    // Evenly spaced chroma coordinates over -32768..32767 (the last row and
    // column at 32767), w = 1024.
    void SetIdentity();

    QnLut2DNode GetNode(int i, int j) const;
    void SetNode(int i, int j, int u, int v, int w);

    // Bilinear lookup of the chroma pair (a, b) on a grid spaced 512 apart.
    QnLut2DValue Lookup(int a, int b) const;

    int FirstSize() const { return n_; }
    int SecondSize() const { return m_; }
    bool IsAllocated() const { return nodes_ != nullptr; }

private:
    std::unique_ptr<QnLut2DNode[]> nodes_;
    int n_ = 0;
    int m_ = 0;
};

// Zero-filled arrays from the engine's plane memory: every develop builds its
// tables anew, and the corner cubes of a few megabytes then reuse what the
// last develop's tables left instead of faulting in fresh pages.
struct QnFreeDeleter {
    void operator()(void* p) const;
};
template <typename T>
using QnZeroedArray = std::unique_ptr<T[], QnFreeDeleter>;

// A node value of a QnLut3D: luma, second and third component.
using QnLutTriplet = std::array<std::int16_t, 3>;

class QnLut3D {
public:
    static constexpr int kShapingSize = 65537;  // indexed by value + 32768
    static constexpr int kCubeValues = 24;      // 8 corners x 3 components
    static constexpr std::size_t kSpareBytes = 2048;
    // Power of the chroma shaping of the beginning, main and ycComp LUTs.
    static constexpr double kDefaultShapingPower = 1.5;

    QnLut3D();
    QnLut3D(std::string name, char code0, char code1);
    virtual ~QnLut3D();
    QnLut3D(const QnLut3D&) = delete;
    QnLut3D& operator=(const QnLut3D&) = delete;

    // Allocates the node, corner-cube, spare and shaping arrays for an
    // n1 x n2 x n3 grid (luma, second, third component). On failure (3, or 6
    // for a grid with fewer than two nodes on an axis) the old arrays stay.
    error Allocate(int n1, int n2, int n3);

    // Fills the compress and expand tables with power p. Allocates them when
    // Allocate has not run; 3 when that fails. The tables of the default power
    // are computed once and copied; `shared` false computes them here.
    error BuildShaping(double p);
    error BuildShaping(double p, bool shared);

    // Node (i, j, k): i over luma, j over the second component, k over the
    // third. Out-of-range indices read zeros and write nothing.
    QnLutTriplet GetNode(int i, int j, int k) const;
    void SetNode(int i, int j, int k, int y, int c1, int c2);

    // Ask for the two corner-cube forms. Each is made from the nodes when it is first read
    // (through CornerCubes, PlanarCubes) after being asked for: a develop builds several LUTs
    // but its stages read the planar cubes of one, and every array that is never read is
    // megabytes of fresh pages the develop need not touch.
    void BuildCornerCubes();
    void BuildPlanarCubes();

    // Trilinear lookup in place of count samples (Y, second, third).
    void Apply(std::int16_t* y, std::int16_t* second, std::int16_t* third, std::size_t count) const;

    // Shaping of a chroma value (-32768..32767); the value itself while the
    // tables are not built.
    int Compress(int value) const;
    int Expand(int value) const;
    const std::int16_t* CompressTable() const { return compress_.get(); }
    const std::int16_t* ExpandTable() const { return expand_.get(); }

    // Corner cubes, 24 values per node index (cells exist for nodes below the
    // last index of every axis); zeros where not asked for, null without
    // nodes or memory. Safe to call from several threads at once.
    const std::int16_t* CornerCubes() const { return Cubes(kInterleavedCubes); }
    const std::int16_t* PlanarCubes() const { return Cubes(kPlanarCubes); }
    const std::int16_t* Nodes() const { return nodes_.get(); }

    int LumaSize() const { return n1_; }
    int SecondSize() const { return n2_; }
    int ThirdSize() const { return n3_; }
    int LumaCellBits() const { return lumaBits_; }
    int ChromaCellBits() const { return chromaBits_; }
    int LumaFractionMask() const { return lumaMask_; }
    int ChromaFractionMask() const { return chromaMask_; }
    bool IsAllocated() const { return nodes_ != nullptr; }
    bool IsPrepared() const { return prepared_; }
    const std::string& Name() const { return name_; }
    char Code(int index) const { return codes_[index & 1]; }

    std::size_t NodeIndex(int i, int j, int k) const {
        return static_cast<std::size_t>(i) +
               static_cast<std::size_t>(n1_) *
                   (static_cast<std::size_t>(k) + static_cast<std::size_t>(n3_) * static_cast<std::size_t>(j));
    }

private:
    static int ClampI16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
    error AllocateShaping();
    // body(i, j, k) for the first corner of every cell of the grid.
    template <class Body>
    void ForEachCube(Body&& body) const;
    enum CubeForm { kInterleavedCubes = 0, kPlanarCubes = 1 };
    // The cubes of one form, made on the first call after Allocate or the form's Build.
    const std::int16_t* Cubes(CubeForm form) const;
    void FillCubes(CubeForm form) const;

    QnZeroedArray<std::int16_t> nodes_;
    // Both cube forms, made when first read: guarded by cubeMutex_ until cubesReady_ is set.
    mutable QnZeroedArray<std::int16_t> cubes_[2];
    mutable std::mutex cubeMutex_;
    mutable std::atomic<bool> cubesReady_[2] = {false, false};
    bool cubesWanted_[2] = {false, false};
    QnZeroedArray<std::uint8_t> spare_;
    QnZeroedArray<std::int16_t> compress_;
    QnZeroedArray<std::int16_t> expand_;
    int n1_ = 0;
    int n2_ = 0;
    int n3_ = 0;
    int lumaBits_ = 5;
    int chromaBits_ = 5;
    int lumaMask_ = 511;
    int chromaMask_ = 2047;
    // Set when the corner cubes were asked for since the last node write.
    bool prepared_ = false;
    std::string name_;
    char codes_[2] = {'s', 's'};
};

}  // namespace vexo_quenor
