// A complete, loadable text form of composed draw batches: meshes, rects,
// texts with style runs, image references, clips and transform chains. Used
// by structural tests and by the renderer's tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/composed_scene.hpp"

namespace daxo::quorrel_controller {

class Controller;

std::string scene_dump(const std::vector<SceneBatch>& batches);
// Lays the controller out, composes its scene and writes the dump to `path`;
// false (with a line on stderr) when the file cannot be written. The golden
// scene generators hand these files to frame-golden.
bool controller_write_scene_dump(Controller& c, const std::string& path);
// Parses a dump back into batches; a malformed text gives an error naming
// the token where parsing stopped.
daxo::Result<std::vector<SceneBatch>> scene_load(std::string_view text);

// The batches of a published frame with its transform offsets applied to the
// translations and clip-chain entries, as the renderer would place them.
std::vector<SceneBatch> resolve_published_batches(const PublishedFrame& frame);

}  // namespace daxo::quorrel_controller
