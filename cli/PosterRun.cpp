// The command line's poster: the arguments turned into the poster's job, and what it says of the
// poster it wrote or, in a dry run, would write.
#include "cli/PosterRun.h"

#include "pdf/PosterFile.h"

namespace q {

TPosterRun MakePoster(const TArgs& A, const std::string& Picture, bool Describe) {
    TPosterJob Job;
    Job.Picture = Picture;
    Job.Poster = A.PosterOptions;
    Job.Export = PictureOptions(A, Picture);
    Job.Memory = A.Memory;
    Job.Orientation = A.Orientation;
    Job.Spared = A.Pictures;
    TPosterFile File(std::move(Job));
    const TPosterPlan& Plan = File.Plan();
    const bool Map = A.PosterOptions.Map;
    TPosterRun Run;
    if (Describe) Run.Description = PosterDescription(Plan, Picture, File.Path(), Map);
    if (A.DryRun) {
        Run.Listing = PosterListing(Plan);
        Run.Summary = PosterSummary(Plan, File.Path(), false, Map);
        Run.Notice = File.Notice();
        return Run;
    }
    File.Write();
    Run.Summary = PosterSummary(Plan, File.Path(), true, Map);
    Run.Notice = File.Notice();
    return Run;
}

}  // namespace q
