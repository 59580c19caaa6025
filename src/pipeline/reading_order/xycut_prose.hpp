// Two columns of running text on shared baselines, with a narrow gutter and ragged line ends,
// leave no empty vertical strip for a projection cut. Before the density test and the
// projection cuts, each region is therefore checked for such prose and, when found, split
// along a computed gutter: by the left edges of the two columns (a full-width band above or
// below peeled off first), or by the midpoints of the gaps between the halves of each row.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "pipeline/reading_order/xycut_geometry.hpp"
#include "pipeline/reading_order/xycut_projection.hpp"

namespace pdf_kiln::pipeline::reading_order {

class XYCutStrategy;

// Whether the region reads like prose: most rows long or most rows short when the lines are
// wordy, otherwise a consistent gutter between two balanced halves of short rows.
bool prose_flag(const Region& region);

// Two parts in reading order that together hold the whole region, or none. Both splits need
// the prose flag.
std::optional<CutParts> prose_split(const XYCutStrategy& strategy, const Region& region,
                                    bool prose);

// Values clustered in the order they come: a value joins the first cluster whose centre lies
// within 30 of it and pulls that centre to the members' mean; otherwise it opens a new cluster.
class ValueClusters {
public:
    void add(float value);

    struct Cluster {
        float centre = 0;
        size_t members = 0;
    };
    const std::vector<Cluster>& clusters() const { return clusters_; }

private:
    std::vector<Cluster> clusters_; // in opening order
    // Clusters with a finite centre, by centre, so a value finds its cluster without a scan of
    // all of them; no value can join a cluster whose centre is not finite.
    std::multimap<float, size_t> by_centre_;
};

} // namespace pdf_kiln::pipeline::reading_order
