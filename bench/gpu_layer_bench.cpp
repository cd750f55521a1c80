// GPU layer costs on the software rasteriser: recording and submitting N
// rect draws with a bind-group change and a new dynamic offset per draw
// (GPU wait outside the timed region), and renderer creation.
// The same rect draws recorded with raw Vulkan calls give the baseline the
// layer is measured against (target: at most 1.25x its CPU time).
// Run with LP_NUM_THREADS pinned, e.g. LP_NUM_THREADS=1.
#include <benchmark/benchmark.h>

#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstring>

#include "gpu_layer_draws.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/shaders.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace {

using namespace daxo;
using namespace daxo::renderer;

// Makes the layer's Vulkan instance on the first call and hands the same one to later callers, so
// whichever benchmark asks first pays for the creation. A failed creation is kept as well: the
// pointer is then null on every call, with no second try.
std::shared_ptr<gpu::Instance> instance() {
  // The holder is allocated and never freed, so no static destructor releases this reference to
  // the instance while the process is shutting down.
  static auto* held = new std::shared_ptr<gpu::Instance>([] {
    auto r = gpu::create_vulkan_instance();
    return r ? r.value() : nullptr;
  }());
  return *held;
}

void BM_RecordAndSubmitRectDraws(benchmark::State& state) {
  daxo::bench::record_and_submit_rect_draws(state, instance());
}
BENCHMARK(BM_RecordAndSubmitRectDraws)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// ----- the same sequence written against Vulkan directly ---------------------

#define DAXO_RAW(name) PFN_##name name = reinterpret_cast<PFN_##name>(v.get(#name));

// Loader state for the baseline. The order in which the fields are filled matters, because `get`
// chooses its lookup by whether `device` is set: `gipa` must be there before the first lookup, and
// `gdpa` before the first one made after `device` is created. There is no destructor; the
// benchmark destroys the device and the instance itself.
struct RawVulkan {
  void* lib = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
  PFN_vkGetDeviceProcAddr gdpa = nullptr;
  PFN_vkVoidFunction get(const char* name) {
    // Once a device exists its own entry points are preferred, as they skip the loader's per-call
    // dispatch, which would otherwise add to the time of each recorded command.
    // vkGetDeviceProcAddr gives null for instance-level names such as vkDestroyInstance, and those
    // fall through to `gipa`.
    PFN_vkVoidFunction f = device != VK_NULL_HANDLE ? gdpa(device, name) : nullptr;
    return f != nullptr ? f : gipa(instance, name);
  }
};

// Value-initialisation zeroes the whole struct before the type is set, so pNext, flags and counts
// that the callers leave alone are null or 0. Several pipeline settings below rest on those zeros.
// T must have an sType member; structs without one are brace-initialised instead.
template <class T>
T raw_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Everything up to the loop is setup and is not timed; an iteration times the recording and the
// submission of `draws` draws. The library may call the function several times while it looks for
// an iteration count, so the setup has to work from scratch on each call.
void BM_RawVulkanRectDraws(benchmark::State& state) {
  const auto draws = static_cast<std::uint32_t>(state.range(0));
  RawVulkan v;
  // With VK_NO_PROTOTYPES no Vulkan function is declared for linking, so the loader is opened at
  // run time and each function is looked up by name. A machine without the loader gets a skipped
  // benchmark and not a program that fails to start.
  v.lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (v.lib == nullptr) {
    state.SkipWithError("no Vulkan loader");
    return;
  }
  v.gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(v.lib, "vkGetInstanceProcAddr"));
  // vkCreateInstance is a global command, looked up with a null instance because none exists yet.
  auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(v.gipa(nullptr, "vkCreateInstance"));
  auto app = raw_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  // Version 1.3 is asked for because dynamic rendering, used below in place of render pass
  // objects, is core from that version.
  app.apiVersion = VK_API_VERSION_1_3;
  auto ici = raw_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ici.pApplicationInfo = &app;
  if (create_instance(&ici, nullptr, &v.instance) != VK_SUCCESS) {
    state.SkipWithError("vkCreateInstance failed");
    return;
  }
  // The device is still null here, so these three lookups go through the instance. The macro
  // expands to a local variable named after the function and expects a `RawVulkan` called `v` in
  // scope.
  DAXO_RAW(vkEnumeratePhysicalDevices)
  DAXO_RAW(vkCreateDevice)
  DAXO_RAW(vkGetPhysicalDeviceMemoryProperties)
  v.gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(v.gipa(v.instance, "vkGetDeviceProcAddr"));
  // The count goes in as the capacity of the output, so at most one device is written: the first
  // that the loader lists.
  std::uint32_t n = 1;
  vkEnumeratePhysicalDevices(v.instance, &n, &v.physical);
  float priority = 1;
  // queueFamilyIndex stays 0, and vkGetDeviceQueue below asks for family 0, queue 0; the two must
  // agree.
  auto qci = raw_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  // vkCmdBeginRendering may be called only if this feature was enabled at device creation, so the
  // struct is chained into the create info through pNext.
  auto f13 =
      raw_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  f13.dynamicRendering = VK_TRUE;
  auto dci = raw_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.pNext = &f13;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  if (vkCreateDevice(v.physical, &dci, nullptr, &v.device) != VK_SUCCESS) {
    state.SkipWithError("vkCreateDevice failed");
    return;
  }
  // From here the device is set, so the lookups try the device's own entry points first.
  DAXO_RAW(vkGetDeviceQueue)
  DAXO_RAW(vkCreateBuffer)
  DAXO_RAW(vkGetBufferMemoryRequirements)
  DAXO_RAW(vkAllocateMemory)
  DAXO_RAW(vkBindBufferMemory)
  DAXO_RAW(vkCreateImage)
  DAXO_RAW(vkGetImageMemoryRequirements)
  DAXO_RAW(vkBindImageMemory)
  DAXO_RAW(vkCreateImageView)
  DAXO_RAW(vkCreateDescriptorSetLayout)
  DAXO_RAW(vkCreateDescriptorPool)
  DAXO_RAW(vkAllocateDescriptorSets)
  DAXO_RAW(vkUpdateDescriptorSets)
  DAXO_RAW(vkCreatePipelineLayout)
  DAXO_RAW(vkCreateShaderModule)
  DAXO_RAW(vkCreateGraphicsPipelines)
  DAXO_RAW(vkCreateCommandPool)
  DAXO_RAW(vkAllocateCommandBuffers)
  DAXO_RAW(vkBeginCommandBuffer)
  DAXO_RAW(vkEndCommandBuffer)
  DAXO_RAW(vkCmdBeginRendering)
  DAXO_RAW(vkCmdEndRendering)
  DAXO_RAW(vkCmdBindPipeline)
  DAXO_RAW(vkCmdBindDescriptorSets)
  DAXO_RAW(vkCmdBindVertexBuffers)
  DAXO_RAW(vkCmdSetViewport)
  DAXO_RAW(vkCmdSetScissor)
  DAXO_RAW(vkCmdDraw)
  DAXO_RAW(vkCmdPipelineBarrier)
  DAXO_RAW(vkQueueSubmit)
  DAXO_RAW(vkQueueWaitIdle)
  DAXO_RAW(vkDeviceWaitIdle)
  DAXO_RAW(vkDestroyDevice)
  DAXO_RAW(vkDestroyInstance)
  vkGetDeviceQueue(v.device, 0, 0, &v.queue);
  VkPhysicalDeviceMemoryProperties mem;
  vkGetPhysicalDeviceMemoryProperties(v.physical, &mem);
  // Gives each resource its own allocation, bound at offset 0, which meets any alignment
  // requirement. The memory type is the lowest one the resource accepts: with memoryTypeBits
  // 0b0110, bit 0 fails and bit 1 matches, so type 1 is taken. Property flags such as host
  // visibility play no part in the choice.
  auto allocate = [&](VkMemoryRequirements req) {
    std::uint32_t type = 0;
    for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if ((req.memoryTypeBits & (1u << i)) != 0) {
        type = i;
        break;
      }
    }
    auto mai = raw_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory m = VK_NULL_HANDLE;
    vkAllocateMemory(v.device, &mai, nullptr, &m);
    return m;
  };
  auto make_buffer = [&](VkDeviceSize size, VkBufferUsageFlags usage) {
    auto bci = raw_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = size;
    bci.usage = usage;
    VkBuffer b = VK_NULL_HANDLE;
    vkCreateBuffer(v.device, &bci, nullptr, &b);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(v.device, b, &req);
    vkBindBufferMemory(v.device, b, allocate(req), 0);
    return b;
  };
  // One 256-byte slot per draw, so 512 draws take 131,072 bytes. Vulkan lets no device require a
  // uniform offset alignment above 256, so every multiple of 256 is a valid dynamic offset.
  VkBuffer table = make_buffer(256ull * draws, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  VkBuffer instances = make_buffer(sizeof(RectInstance) * draws, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  // Tiling and initial layout are left at zero, which means optimal tiling and an undefined
  // layout; the barrier in the loop moves the image to a usable one.
  auto ici2 = raw_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ici2.imageType = VK_IMAGE_TYPE_2D;
  ici2.format = VK_FORMAT_R8G8B8A8_SRGB;
  ici2.extent = {64, 64, 1};
  ici2.mipLevels = 1;
  ici2.arrayLayers = 1;
  ici2.samples = VK_SAMPLE_COUNT_1_BIT;
  ici2.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImage image = VK_NULL_HANDLE;
  vkCreateImage(v.device, &ici2, nullptr, &image);
  VkMemoryRequirements ireq;
  vkGetImageMemoryRequirements(v.device, image, &ireq);
  vkBindImageMemory(v.device, image, allocate(ireq), 0);
  auto ivci = raw_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  ivci.image = image;
  ivci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ivci.format = VK_FORMAT_R8G8B8A8_SRGB;
  ivci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  vkCreateImageView(v.device, &ivci, nullptr, &view);

  // The dynamic type is what lets a single descriptor set serve all draws: the offset is given at
  // bind time, so no set is written or allocated per draw.
  VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  auto dslci =
      raw_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  dslci.bindingCount = 1;
  dslci.pBindings = &binding;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(v.device, &dslci, nullptr, &set_layout);
  // Room for exactly the one set and one descriptor allocated below.
  VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1};
  auto dpci = raw_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dpci.maxSets = 1;
  dpci.poolSizeCount = 1;
  dpci.pPoolSizes = &pool_size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCreateDescriptorPool(v.device, &dpci, nullptr, &pool);
  auto dsai = raw_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  dsai.descriptorPool = pool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(v.device, &dsai, &set);
  // The range is the window seen by one draw, and the dynamic offset is added to its start. Using
  // the whole buffer as the range would push every non-zero offset past the end.
  VkDescriptorBufferInfo dbi{table, 0, sizeof(MeshTransform)};
  auto w = raw_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  w.pBufferInfo = &dbi;
  vkUpdateDescriptorSets(v.device, 1, &w, 0, nullptr);
  auto plci = raw_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(v.device, &plci, nullptr, &layout);

  VkShaderModule modules[2] = {};
  for (const auto& e : shader_program_entries(ShaderProgram::Rect)) {
    // Vertex code goes to slot 0 and fragment code to slot 1; other entries of the program are
    // skipped. The stages below read the modules by these positions.
    int slot = e.name == "vs_solid" ? 0 : (e.name == "fs_solid" ? 1 : -1);
    if (slot < 0) continue;
    auto smci = raw_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    smci.codeSize = e.spirv.size_bytes();
    smci.pCode = e.spirv.data();
    vkCreateShaderModule(v.device, &smci, nullptr, &modules[slot]);
  }
  VkPipelineShaderStageCreateInfo stages[2] = {
      raw_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      raw_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules[0];
  // The entry point is "main" in both stages; the names matched above only select the SPIR-V blob.
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules[1];
  stages[1].pName = "main";
  // The binding advances per instance, not per vertex, so the four vertices of a rect all read the
  // same `RectInstance`.
  VkVertexInputBindingDescription vib{0, sizeof(RectInstance), VK_VERTEX_INPUT_RATE_INSTANCE};
  std::vector<VkVertexInputAttributeDescription> attrs;
  // Twelve vec4 attributes packed 16 bytes apart: location 0 at byte 0, location 11 at byte 176,
  // ending at 192. The layout of `RectInstance` and the shader's input locations must change
  // together with this loop.
  for (std::uint32_t i = 0; i < 12; ++i) attrs.push_back({i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
  auto vis = raw_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vis.vertexBindingDescriptionCount = 1;
  vis.pVertexBindingDescriptions = &vib;
  vis.vertexAttributeDescriptionCount = 12;
  vis.pVertexAttributeDescriptions = attrs.data();
  auto ia = raw_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  auto vp =
      raw_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are given; the rectangles are dynamic state and are set while recording.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  auto rs = raw_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // The zeros left in this struct mean filled polygons and no culling. The line width cannot stay
  // 0: without the wide-lines feature it must be 1.
  rs.lineWidth = 1;
  auto ms = raw_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  // Blending stays off, but the write mask must be set, since a zero mask would discard all colour
  // output. 0xF is the four channels R, G, B and A.
  blend.colorWriteMask = 0xF;
  auto cb = raw_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto ds =
      raw_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkFormat color = VK_FORMAT_R8G8B8A8_SRGB;
  // With no render pass object the pipeline learns its attachment formats from this chained
  // struct. The format must equal that of the image view drawn to.
  auto prci = raw_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  prci.colorAttachmentCount = 1;
  prci.pColorAttachmentFormats = &color;
  auto gpci = raw_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  gpci.pNext = &prci;
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vis;
  gpci.pInputAssemblyState = &ia;
  gpci.pViewportState = &vp;
  gpci.pRasterizationState = &rs;
  gpci.pMultisampleState = &ms;
  gpci.pColorBlendState = &cb;
  gpci.pDynamicState = &ds;
  gpci.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCreateGraphicsPipelines(v.device, VK_NULL_HANDLE, 1, &gpci, nullptr, &pipeline);
  auto cpci = raw_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Without this flag vkBeginCommandBuffer may not implicitly reset a buffer that was recorded
  // before.
  cpci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VkCommandPool cmd_pool = VK_NULL_HANDLE;
  vkCreateCommandPool(v.device, &cpci, nullptr, &cmd_pool);
  // One command buffer, re-recorded each iteration (begin resets it).
  auto cbai = raw_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  cbai.commandPool = cmd_pool;
  cbai.commandBufferCount = 1;
  VkCommandBuffer c = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(v.device, &cbai, &c);

  for (auto _ : state) {
    auto cbbi = raw_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(c, &cbbi);
    auto barrier = raw_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // An undefined old layout lets the driver drop the previous contents, which costs nothing here
    // because the attachment is cleared on load. It also makes the same barrier right for the
    // first iteration and all later ones.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &barrier);
    auto att = raw_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    att.imageView = view;
    att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    auto ri = raw_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    ri.renderArea = {{0, 0}, {64, 64}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &att;
    vkCmdBeginRendering(c, &ri);
    // The negative height, starting from y = 64, flips the vertical axis: clip-space y of +1 lands
    // on row 0 and -1 on row 64, so up is positive.
    VkViewport viewport{0, 64, 64, -64, 0, 1};
    vkCmdSetViewport(c, 0, 1, &viewport);
    VkRect2D scissor{{0, 0}, {64, 64}};
    vkCmdSetScissor(c, 0, 1, &scissor);
    vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(c, 0, 1, &instances, &zero);
    for (std::uint32_t i = 0; i < draws; ++i) {
      // Draw i reads slot i of the table: draw 3 binds at byte 768. The rebinding is the per-draw
      // cost being measured, so it must stay inside this loop.
      const std::uint32_t offset = 256 * i;
      vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 1, &offset);
      // Four strip vertices make one rect. The last argument is the first instance, so draw i
      // fetches record i of the instance buffer without rebinding it.
      vkCmdDraw(c, 4, 1, 0, i);
    }
    vkCmdEndRendering(c);
    vkEndCommandBuffer(c);
    auto si = raw_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &c;
    // No fence is passed, because the queue wait below tells when the work is done.
    vkQueueSubmit(v.queue, 1, &si, VK_NULL_HANDLE);
    // The wait is kept out of the timing so that the rasteriser's work on the draws is not waited
    // for on the clock. It cannot be dropped: the next iteration records into the same command
    // buffer, which must no longer be pending.
    state.PauseTiming();
    vkQueueWaitIdle(v.queue);
    state.ResumeTiming();
  }
  // Counts draws, not submissions, so the reported rate compares across sizes: 10 iterations at
  // 512 draws are 5,120 items.
  state.SetItemsProcessed(state.iterations() * draws);
  // Objects die with the device; the bench process ends right after.
  vkDeviceWaitIdle(v.device);
  // The device goes before the instance it was created from; Vulkan does not allow the opposite
  // order.
  vkDestroyDevice(v.device, nullptr);
  vkDestroyInstance(v.instance, nullptr);
}
// The arguments and the unit match those of `BM_RecordAndSubmitRectDraws`, so the two results can
// be divided row by row.
BENCHMARK(BM_RawVulkanRectDraws)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// `rig` leaves scope at the end of each pass, so the time covers releasing what it owns as well as
// creating it. The instance is shared between passes and is not made anew.
void BM_CreateRenderer(benchmark::State& state) {
  for (auto _ : state) {
    auto rig = FrameRig::create(instance(), {gpu::TextureFormat::Bgra8UnormSrgb}, 800, 600, true);
    if (!rig) {
      // The message is taken from the error, and the return leaves the loop at once, so a failed
      // creation ends the run as skipped.
      state.SkipWithError(rig.error().to_string().c_str());
      return;
    }
  }
}
// The iteration count is fixed at five, so the library does not search for one by running the
// benchmark repeatedly.
BENCHMARK(BM_CreateRenderer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
