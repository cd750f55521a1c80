/*
 * Collects what two shader entries bind into a single Reflection. For each stage in turn it
 * fetches the entry's JSON text from its module, parses it and feeds three of its lists through
 * one reader lambda. Both stages append to the same output, so the second pass sees the names the
 * first one left. The first failure ends the work and returns an error instead of a partial
 * result.
 */
#include "quorrel_renderer/gpu/gl_reflection.hpp"

#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorrel_renderer/gpu/gl_shader_module.hpp"

namespace daxo::gpu::gles {

Result<Reflection> reflected_bindings(const GlShaderModule& vs_module, const std::string& vs_entry,
                                      const GlShaderModule& fs_module, const std::string& fs_entry) {
  Reflection out;
  for (auto [module, entry, vertex] :
       {std::tuple{&vs_module, &vs_entry, true}, std::tuple{&fs_module, &fs_entry, false}}) {
    auto text = module->reflection(*entry, vertex);
    if (!text) return make_error_owned("entry " + *entry + " has no binding reflection");
    // With exceptions turned off, malformed text yields a discarded value, which the next check
    // turns into an error.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      return make_error_owned("entry " + *entry + ": unreadable reflection");
    auto read = [&](const char* key, std::vector<Reflected>& list) -> Status {
      auto it = doc.find(key);
      // A stage that binds nothing of this kind may lack the key, so that counts as an empty list.
      if (it == doc.end()) return {};
      if (!it->is_array()) return make_error_owned(std::string("reflection field ") + key + " is not a list");
      for (const auto& item : *it) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
            !item.contains("set") || !item["set"].is_number_unsigned() || !item.contains("binding") ||
            !item["binding"].is_number_unsigned()) {
          return make_error_owned(std::string("reflection field ") + key + " has an incomplete item");
        }
        Reflected r{item["name"].get<std::string>(),
                    {item["set"].get<std::uint32_t>(), item["binding"].get<std::uint32_t>()}};
        // Names are the identity here: if both stages list "globals", the vertex stage's set and
        // binding stay and the fragment stage's item is dropped.
        bool known = false;
        for (const auto& have : list) known = known || have.name == r.name;
        if (!known) list.push_back(std::move(r));
      }
      return {};
    };
    for (auto [key, list] : {std::pair{"ubos", &out.ubos}, std::pair{"separate_images", &out.images},
                             std::pair{"separate_samplers", &out.samplers}}) {
      if (auto s = read(key, *list); !s) return std::move(s).error();
    }
    if (doc.contains("textures")) return make_error_static("combined image samplers are not supported");
  }
  return out;
}

}  // namespace daxo::gpu::gles
