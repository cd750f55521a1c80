#include "quorrel_renderer/gpu/vk_device_impl.hpp"

#include <algorithm>
#include <deque>
#include <string>

#include "quorrel_renderer/gpu/vk_bind_group_impl.hpp"
#include "quorrel_renderer/gpu/vk_bind_group_layout_impl.hpp"
#include "quorrel_renderer/gpu/vk_buffer_impl.hpp"
#include "quorrel_renderer/gpu/vk_command_encoder_impl.hpp"
#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_pipeline_layout_impl.hpp"
#include "quorrel_renderer/gpu/vk_queue_impl.hpp"
#include "quorrel_renderer/gpu/vk_render_pipeline_impl.hpp"
#include "quorrel_renderer/gpu/vk_sampler_impl.hpp"
#include "quorrel_renderer/gpu/vk_shader_module_impl.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"
#include "quorrel_renderer/gpu/vk_texture_view_impl.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

Result<std::shared_ptr<Buffer>> VkDeviceImpl::create_buffer(const BufferDescriptor& d) {
  if (d.size == 0 || d.size > limits_.max_buffer_size) {
    return core_->invalid("buffer \"" + d.label + "\" has size " + std::to_string(d.size));
  }
  if ((d.usage & buffer_usage::MAP_READ) != 0) return core_->invalid("mapped buffers are not supported");
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (d.usage & buffer_usage::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (d.usage & buffer_usage::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (d.usage & buffer_usage::UNIFORM) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  auto buffer = std::make_shared<VkBufferImpl>(core_, d);
  auto st = buffer->init(usage, false);
  if (!st) return st.error();
  return std::shared_ptr<Buffer>(std::move(buffer));
}

Result<std::shared_ptr<Texture>> VkDeviceImpl::create_texture(const TextureDescriptor& d) {
  if (d.size.width == 0 || d.size.height == 0 || d.size.width > limits_.max_texture_dimension_2d ||
      d.size.height > limits_.max_texture_dimension_2d || d.size.depth_or_array_layers != 1 ||
      d.sample_count != 1 || d.mip_level_count == 0 || to_vk(d.format) == VK_FORMAT_UNDEFINED) {
    return core_->invalid("texture \"" + d.label + "\" has an unsupported descriptor");
  }
  for (TextureFormat vf : d.view_formats) {
    if (vf != d.format && texture_format_srgb_form(d.format) != vf &&
        texture_format_srgb_form(vf) != d.format) {
      return core_->invalid("texture \"" + d.label + "\" lists an incompatible view format");
    }
  }
  auto texture = std::make_shared<VkTextureImpl>(core_, d);
  auto st = texture->init();
  if (!st) return st.error();
  return std::shared_ptr<Texture>(std::move(texture));
}

Result<std::shared_ptr<Sampler>> VkDeviceImpl::create_sampler(const SamplerDescriptor& d) {
  auto sampler = std::make_shared<VkSamplerImpl>(core_, d);
  auto info = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = d.mag_filter == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = d.min_filter == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode =
      d.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = to_vk(d.address_mode_u);
  info.addressModeV = to_vk(d.address_mode_v);
  info.addressModeW = to_vk(d.address_mode_w);
  info.minLod = d.lod_min_clamp;
  info.maxLod = d.lod_max_clamp;
  info.anisotropyEnable = VK_FALSE;
  info.maxAnisotropy = 1.0f;
  VkResult r = core_->vkCreateSampler(core_->device, &info, nullptr, &sampler->sampler);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateSampler");
  return std::shared_ptr<Sampler>(std::move(sampler));
}

Result<std::shared_ptr<BindGroupLayout>> VkDeviceImpl::create_bind_group_layout(
    const BindGroupLayoutDescriptor& d) {
  auto layout = std::make_shared<VkBindGroupLayoutImpl>(core_, d);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& e : d.entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = e.binding;
    b.descriptorType = descriptor_type(e);
    b.descriptorCount = 1;
    if (e.visibility & shader_stage::VERTEX) b.stageFlags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (e.visibility & shader_stage::FRAGMENT) b.stageFlags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    bindings.push_back(b);
  }
  auto info = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkResult r = core_->vkCreateDescriptorSetLayout(core_->device, &info, nullptr, &layout->layout);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateDescriptorSetLayout");
  return std::shared_ptr<BindGroupLayout>(std::move(layout));
}

Result<std::shared_ptr<BindGroup>> VkDeviceImpl::create_bind_group(const BindGroupDescriptor& d) {
  if (!d.layout) return core_->invalid("bind group \"" + d.label + "\" has no layout");
  auto& layout = static_cast<VkBindGroupLayoutImpl&>(*d.layout);
  const auto& layout_entries = layout.descriptor().entries;
  if (layout_entries.size() != d.entries.size()) {
    return core_->invalid("bind group \"" + d.label + "\" does not match its layout's entry count");
  }
  auto group = std::make_shared<VkBindGroupImpl>(core_, d.label);
  group->resources.add(d.layout);
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& e : layout_entries) {
    sizes.push_back({descriptor_type(e), 1});
    if (e.has_dynamic_offset) ++group->dynamic_count;
  }
  auto pool_info = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  VkResult r = core_->vkCreateDescriptorPool(core_->device, &pool_info, nullptr, &group->pool);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateDescriptorPool");
  auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  alloc.descriptorPool = group->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout.layout;
  r = core_->vkAllocateDescriptorSets(core_->device, &alloc, &group->set);
  if (r != VK_SUCCESS) return core_->fail(r, "vkAllocateDescriptorSets");

  std::vector<VkWriteDescriptorSet> writes;
  std::deque<VkDescriptorBufferInfo> buffer_infos;
  std::deque<VkDescriptorImageInfo> image_infos;
  for (const auto& e : d.entries) {
    auto le = std::find_if(layout_entries.begin(), layout_entries.end(),
                           [&](const BindGroupLayoutEntry& l) { return l.binding == e.binding; });
    if (le == layout_entries.end()) {
      return core_->invalid("bind group \"" + d.label + "\" binds " + std::to_string(e.binding) +
                            ", which its layout lacks");
    }
    auto w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = group->set;
    w.dstBinding = e.binding;
    w.descriptorCount = 1;
    w.descriptorType = descriptor_type(*le);
    switch (le->kind) {
      case BindingKind::UniformBuffer: {
        if (!e.buffer || (e.buffer->usage() & buffer_usage::UNIFORM) == 0) {
          return core_->invalid("bind group \"" + d.label + "\" needs a uniform buffer at binding " +
                                std::to_string(e.binding));
        }
        std::uint64_t size = e.size == 0 ? e.buffer->size() - e.offset : e.size;
        if (size < le->min_binding_size || e.offset + size > e.buffer->size()) {
          return core_->invalid("bind group \"" + d.label + "\" binding size " + std::to_string(size) +
                                " is out of range");
        }
        buffer_infos.push_back({static_cast<VkBufferImpl&>(*e.buffer).buffer, e.offset, size});
        w.pBufferInfo = &buffer_infos.back();
        group->resources.add(e.buffer);
        break;
      }
      case BindingKind::SampledTexture: {
        if (!e.texture_view) return core_->invalid("bind group \"" + d.label + "\" needs a texture view");
        image_infos.push_back(
            {VK_NULL_HANDLE, static_cast<VkTextureViewImpl&>(*e.texture_view).view, VK_IMAGE_LAYOUT_GENERAL});
        w.pImageInfo = &image_infos.back();
        group->resources.add(e.texture_view);
        break;
      }
      case BindingKind::FilteringSampler: {
        if (!e.sampler) return core_->invalid("bind group \"" + d.label + "\" needs a sampler");
        image_infos.push_back(
            {static_cast<VkSamplerImpl&>(*e.sampler).sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        w.pImageInfo = &image_infos.back();
        group->resources.add(e.sampler);
        break;
      }
    }
    writes.push_back(w);
  }
  core_->vkUpdateDescriptorSets(core_->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                                nullptr);
  return std::shared_ptr<BindGroup>(std::move(group));
}

Result<std::shared_ptr<PipelineLayout>> VkDeviceImpl::create_pipeline_layout(
    const PipelineLayoutDescriptor& d) {
  auto layout = std::make_shared<VkPipelineLayoutImpl>(core_, d.label);
  std::vector<VkDescriptorSetLayout> sets;
  for (const auto& g : d.bind_group_layouts) sets.push_back(static_cast<VkBindGroupLayoutImpl&>(*g).layout);
  layout->groups = d.bind_group_layouts;
  auto info = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  VkResult r = core_->vkCreatePipelineLayout(core_->device, &info, nullptr, &layout->layout);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreatePipelineLayout");
  return std::shared_ptr<PipelineLayout>(std::move(layout));
}

Result<std::shared_ptr<ShaderModule>> VkDeviceImpl::create_shader_module(const ShaderModuleDescriptor& d) {
  auto module = std::make_shared<VkShaderModuleImpl>(core_, d.label, d.output_target_is_srgb);
  for (const auto& e : d.entries) {
    if (e.spirv.empty())
      return core_->invalid("shader \"" + d.label + "\" entry " + e.name + " has no SPIR-V");
    auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = e.spirv.size_bytes();
    info.pCode = e.spirv.data();
    VkShaderModule m = VK_NULL_HANDLE;
    VkResult r = core_->vkCreateShaderModule(core_->device, &info, nullptr, &m);
    if (r != VK_SUCCESS) return core_->fail(r, "vkCreateShaderModule");
    module->entries[e.name] = {m, e.vertex};
  }
  return std::shared_ptr<ShaderModule>(std::move(module));
}

Result<std::shared_ptr<RenderPipeline>> VkDeviceImpl::create_render_pipeline(
    const RenderPipelineDescriptor& d) {
  if (!d.layout || !d.vertex_module || !d.fragment_module || d.buffers.size() > limits_.max_vertex_buffers) {
    return core_->invalid("render pipeline \"" + d.label + "\" is incomplete");
  }
  auto& vm = static_cast<VkShaderModuleImpl&>(*d.vertex_module);
  auto& fm = static_cast<VkShaderModuleImpl&>(*d.fragment_module);
  auto vi = vm.entries.find(d.vertex_entry);
  auto fi = fm.entries.find(d.fragment_entry);
  if (vi == vm.entries.end() || !vi->second.vertex || fi == fm.entries.end() || fi->second.vertex) {
    return core_->invalid("render pipeline \"" + d.label + "\" names an unknown entry point");
  }
  VkBool32 srgb_v = vm.output_target_is_srgb ? VK_TRUE : VK_FALSE;
  VkBool32 srgb_f = fm.output_target_is_srgb ? VK_TRUE : VK_FALSE;
  VkSpecializationMapEntry spec_entry{0, 0, sizeof(VkBool32)};
  VkSpecializationInfo spec_v{1, &spec_entry, sizeof(VkBool32), &srgb_v};
  VkSpecializationInfo spec_f{1, &spec_entry, sizeof(VkBool32), &srgb_f};
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vi->second.module;
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = &spec_v;
  stages[1] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fi->second.module;
  stages[1].pName = "main";
  stages[1].pSpecializationInfo = &spec_f;

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::uint32_t slot = 0; slot < d.buffers.size(); ++slot) {
    const auto& b = d.buffers[slot];
    if (b.array_stride > limits_.max_vertex_buffer_array_stride) {
      return core_->invalid("render pipeline \"" + d.label + "\" has a vertex stride above the limit");
    }
    bindings.push_back({slot, static_cast<std::uint32_t>(b.array_stride),
                        b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const auto& a : b.attributes) {
      attributes.push_back(
          {a.shader_location, slot,
           a.format == VertexFormat::Float32x2 ? VK_FORMAT_R32G32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT,
           static_cast<std::uint32_t>(a.offset)});
    }
  }
  if (attributes.size() > limits_.max_vertex_attributes) {
    return core_->invalid("render pipeline \"" + d.label + "\" has too many vertex attributes");
  }
  auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();
  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = d.topology == PrimitiveTopology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                     : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport =
      vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  if (d.blend) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = to_vk(d.blend->color.src_factor);
    blend.dstColorBlendFactor = to_vk(d.blend->color.dst_factor);
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = to_vk(d.blend->alpha.src_factor);
    blend.dstAlphaBlendFactor = to_vk(d.blend->alpha.dst_factor);
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  auto blend_state = vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend_state.attachmentCount = 1;
  blend_state.pAttachments = &blend;
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic =
      vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkFormat color_format = to_vk(d.color_format);
  auto rendering = vk_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &color_format;

  auto info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic;
  info.layout = static_cast<VkPipelineLayoutImpl&>(*d.layout).layout;
  auto pipeline = std::make_shared<VkRenderPipelineImpl>(core_, d);
  VkResult r = core_->vkCreateGraphicsPipelines(core_->device, core_->pipeline_cache, 1, &info, nullptr,
                                                &pipeline->pipeline);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateGraphicsPipelines");
  core_->pipelines_made = true;
  return std::shared_ptr<RenderPipeline>(std::move(pipeline));
}

std::unique_ptr<CommandEncoder> VkDeviceImpl::create_command_encoder(const std::string&) {
  auto cb = core_->begin_commands();
  if (!cb) return nullptr;
  return std::make_unique<VkCommandEncoderImpl>(core_, cb.value());
}

void VkDeviceImpl::set_uncaptured_error_handler(UncapturedErrorHandler handler) {
  std::lock_guard<std::mutex> lock(core_->callback_mutex);
  core_->error_handler = std::move(handler);
}

void VkDeviceImpl::set_device_lost_callback(DeviceLostCallback callback) {
  std::lock_guard<std::mutex> lock(core_->callback_mutex);
  core_->lost_callback = std::move(callback);
}

Result<std::vector<std::uint8_t>> VkDeviceImpl::read_texture_rgba8(const std::shared_ptr<Texture>& texture) {
  return queue_->read_back(std::static_pointer_cast<VkTextureImpl>(texture));
}

}  // namespace daxo::gpu::vulkan
