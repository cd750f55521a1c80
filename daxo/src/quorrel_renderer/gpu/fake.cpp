/*
 * Implements the GPU interfaces without a GPU: calls become text lines and stored descriptors in a
 * shared Recording that a caller can inspect afterwards. Instance, adapter, device, queue,
 * encoder, pass and surface objects hold the same FakeWorld, whose config decides which requests
 * fail and what acquire returns. Errors and device loss travel through handlers that are kept in
 * the world as well. Recording::log takes the recording's mutex itself, so methods log first and
 * lock afterwards to store a descriptor.
 */
#include "quorrel_renderer/gpu/fake.hpp"

#include <algorithm>
#include <utility>

namespace daxo::gpu::fake {

// The mutex is not recursive, so a caller that already holds it must not call this.
void Recording::log(std::string line) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(std::move(line));
}

// Matches by prefix only: "draw" also finds "draw_indexed 6 1 0 0 0", while "draw " with the space
// does not.
bool Recording::contains(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex);
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

// Returns what was logged since the cursor and moves the cursor to the end. With three calls
// logged, a cursor of 0 yields three lines and becomes 3; after two more calls it yields those two
// and becomes 5. The min covers a cursor beyond the end, for instance after the list was cleared:
// the result is empty and the cursor drops back to the current size.
std::vector<std::string> Recording::calls_since(std::size_t& cursor) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::size_t from = std::min(cursor, calls.size());
  std::vector<std::string> out(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end());
  cursor = calls.size();
  return out;
}

// Works on a list already copied out, such as the result of calls_since, and so needs no lock. The
// order of the calls is kept.
std::vector<std::string> calls_with_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

std::size_t count_with_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

// Copies the handler under the lock and calls it after releasing it, so a handler may install
// another one without deadlocking. Without a handler the error is discarded.
void FakeWorld::raise_error(GpuError error) {
  UncapturedErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = error_handler;
  }
  if (handler) handler(error);
}

// Takes the callback out of the world before calling it, so one registration fires at most once; a
// second loss does nothing until a new callback is set.
void FakeWorld::lose_device(DeviceLostReason reason, std::string message) {
  DeviceLostCallback callback;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    callback = std::move(lost_callback);
    // A moved-from std::function has an unspecified value; this assignment is what makes it empty.
    lost_callback = nullptr;
  }
  if (callback) callback(reason, std::move(message));
}

namespace {

// Keeps just the descriptor. Bytes sent through write_buffer are not stored, so there is nothing
// to read back.
class FakeBuffer final : public Buffer {
 public:
  explicit FakeBuffer(BufferDescriptor d) : d_(std::move(d)) {}
  std::uint64_t size() const override { return d_.size; }
  std::uint32_t usage() const override { return d_.usage; }
  const std::string& label() const override { return d_.label; }

 private:
  BufferDescriptor d_;
};

class FakeTexture;

// Holds its texture strongly. The texture keeps no list of its views, so this forms no cycle.
class FakeTextureView final : public TextureView {
 public:
  FakeTextureView(std::shared_ptr<Texture> t, TextureFormat f) : t_(std::move(t)), f_(f) {}
  TextureFormat format() const override { return f_; }
  std::shared_ptr<Texture> texture() const override { return t_; }

 private:
  std::shared_ptr<Texture> t_;
  TextureFormat f_;
};

// Has to be created through make_shared, as create_texture does, because create_view passes
// shared_from_this to the view.
class FakeTexture final : public Texture, public std::enable_shared_from_this<FakeTexture> {
 public:
  // The world records bind groups that hold views of textures, so a texture
  // must not keep the world alive.
  FakeTexture(TextureDescriptor d, std::weak_ptr<FakeWorld> w) : d_(std::move(d)), w_(std::move(w)) {}
  const TextureDescriptor& descriptor() const override { return d_; }
  Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& v) override {
    // Undefined in the view descriptor means the texture's own format.
    TextureFormat f = v.format == TextureFormat::Undefined ? d_.format : v.format;
    auto world = w_.lock();
    // A Bgra8Unorm texture that lists Bgra8UnormSrgb in view_formats accepts both of those and
    // rejects R8Unorm. A rejection goes to the error handler and to the caller. If the world is
    // already gone, views can still be made; they just leave no trace.
    if (f != d_.format &&
        std::find(d_.view_formats.begin(), d_.view_formats.end(), f) == d_.view_formats.end()) {
      if (world) world->raise_error({ErrorKind::Validation, "view format not allowed"});
      return make_error_static("view format not allowed");
    }
    if (world) world->recording.log("create_view " + d_.label + " " + std::string(texture_format_name(f)));
    return std::shared_ptr<TextureView>(std::make_shared<FakeTextureView>(shared_from_this(), f));
  }

 private:
  TextureDescriptor d_;
  std::weak_ptr<FakeWorld> w_;
};

// Serves interfaces that need nothing beyond a label, here bind groups, pipeline layouts and
// shader modules. D must have a label member. Storing the whole descriptor also keeps alive
// whatever it refers to through shared pointers.
template <class Base, class D>
class Labeled final : public Base {
 public:
  explicit Labeled(D d) : d_(std::move(d)) {}
  const std::string& label() const override { return d_.label; }

 private:
  D d_;
};

class FakeSampler final : public Sampler {
 public:
  explicit FakeSampler(SamplerDescriptor d) : d_(std::move(d)) {}
  const SamplerDescriptor& descriptor() const override { return d_; }

 private:
  SamplerDescriptor d_;
};

// The descriptor is kept so that create_pipeline_layout can record the labels of the groups it is
// given.
class FakeBindGroupLayout final : public BindGroupLayout {
 public:
  explicit FakeBindGroupLayout(BindGroupLayoutDescriptor d) : d_(std::move(d)) {}
  const BindGroupLayoutDescriptor& descriptor() const override { return d_; }

 private:
  BindGroupLayoutDescriptor d_;
};

class FakePipeline final : public RenderPipeline {
 public:
  explicit FakePipeline(RenderPipelineDescriptor d) : d_(std::move(d)) {}
  const RenderPipelineDescriptor& descriptor() const override { return d_; }

 private:
  RenderPipelineDescriptor d_;
};

// An empty token: commands are logged while they are being encoded, so there is nothing to carry
// to submit.
class FakeCommandBuffer final : public CommandBuffer {};

// Turns pass commands into log lines whose numbers follow the argument order, so draw(6, 1, 0, 0)
// becomes "draw 6 1 0 0". Ranges are not validated.
class FakeRenderPass final : public RenderPass {
 public:
  explicit FakeRenderPass(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  void set_pipeline(const std::shared_ptr<RenderPipeline>& p) override {
    w_->recording.log("set_pipeline " + p->descriptor().label);
  }
  // Offsets are recorded twice, as text in the line and as numbers in dynamic_offsets. A call
  // without offsets still adds an empty entry, which keeps one entry for each call.
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& g,
                      std::span<const std::uint32_t> offsets) override {
    std::string line = "set_bind_group " + std::to_string(index) + " " + g->label();
    for (auto o : offsets) line += " " + std::to_string(o);
    w_->recording.log(line);
    // Taken only after log has returned and released the same mutex.
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.dynamic_offsets.emplace_back(offsets.begin(), offsets.end());
  }
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                         std::uint64_t size) override {
    w_->recording.log("set_vertex_buffer " + std::to_string(slot) + " " + b->label() + " " +
                      std::to_string(offset) + " " + std::to_string(size));
  }
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                            std::uint64_t size) override {
    w_->recording.log("set_index_buffer " + b->label() + " " + std::to_string(offset) + " " +
                      std::to_string(size));
  }
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t wd, std::uint32_t h) override {
    w_->recording.log("set_scissor " + std::to_string(x) + " " + std::to_string(y) + " " +
                      std::to_string(wd) + " " + std::to_string(h));
  }
  // The colour is left out of the line, so two clears of the same area in different colours look
  // alike in the log.
  void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t wd, std::uint32_t h, const Color&) override {
    w_->recording.log("clear_rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(wd) +
                      " " + std::to_string(h));
  }
  void draw(std::uint32_t vc, std::uint32_t ic, std::uint32_t fv, std::uint32_t fi) override {
    w_->recording.log("draw " + std::to_string(vc) + " " + std::to_string(ic) + " " + std::to_string(fv) +
                      " " + std::to_string(fi));
  }
  void draw_indexed(std::uint32_t n, std::uint32_t ic, std::uint32_t fi, std::int32_t bv,
                    std::uint32_t f) override {
    w_->recording.log("draw_indexed " + std::to_string(n) + " " + std::to_string(ic) + " " +
                      std::to_string(fi) + " " + std::to_string(bv) + " " + std::to_string(f));
  }
  // Writes "end_pass" once, whether the pass is ended explicitly, by its destructor, or both.
  void end() override {
    if (!ended_) w_->recording.log("end_pass");
    ended_ = true;
  }
  ~FakeRenderPass() override { end(); }

 private:
  std::shared_ptr<FakeWorld> w_;
  bool ended_ = false;
};

// Logs at encoding time, not at submission, so the log shows the order of encoding even if the
// buffers are submitted in another order or not at all.
class FakeEncoder final : public CommandEncoder {
 public:
  explicit FakeEncoder(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  std::unique_ptr<RenderPass> begin_render_pass(const std::string& label,
                                                const RenderPassColorAttachment& color) override {
    // Gives lines such as "begin_pass main bgra8unorm clear". The format is that of the view,
    // which can differ from the texture's, and the clear colour is not recorded.
    w_->recording.log("begin_pass " + label + " " + std::string(texture_format_name(color.view->format())) +
                      (color.clear ? " clear" : " load"));
    return std::make_unique<FakeRenderPass>(w_);
  }
  void copy_texture_to_texture(const std::shared_ptr<Texture>& s, const std::shared_ptr<Texture>& d,
                               Extent3d) override {
    w_->recording.log("copy_texture " + s->descriptor().label + " -> " + d->descriptor().label);
  }
  std::shared_ptr<CommandBuffer> finish() override { return std::make_shared<FakeCommandBuffer>(); }

 private:
  std::shared_ptr<FakeWorld> w_;
};

class FakeQueue final : public Queue {
 public:
  explicit FakeQueue(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  void write_buffer(const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override {
    // A refused write returns nothing to the caller and is not logged; the error handler is the
    // one place where it shows.
    if ((b->usage() & buffer_usage::COPY_DST) == 0) {
      w_->raise_error(
          {ErrorKind::Validation, "write_buffer to \"" + b->label() + "\" without COPY_DST usage"});
      return;
    }
    w_->recording.log("write_buffer " + b->label() + " " + std::to_string(offset) + " " +
                      std::to_string(data.size()));
  }
  // Records position and byte count only; neither the extent, the unnamed number nor the data
  // itself can be checked afterwards.
  void write_texture(const std::shared_ptr<Texture>& t, std::uint32_t x, std::uint32_t y,
                     std::span<const std::uint8_t> data, std::uint32_t, Extent3d) override {
    w_->recording.log("write_texture " + t->descriptor().label + " " + std::to_string(x) + " " +
                      std::to_string(y) + " " + std::to_string(data.size()));
  }
  // Counts as one pending submission however many buffers it carries: three buffers log "submit 3"
  // and raise the pending count by 1. Indices start at 1, so 0 is never handed out.
  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) override {
    w_->recording.log("submit " + std::to_string(buffers.size()));
    ++w_->pending_submissions;
    return ++index_;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
  SubmissionIndex index_ = 0;
};

// Logs each creation call, stores its descriptor in the recording's list for that type, and
// returns an object built from a copy of it. The pending count and handlers live in the world, so
// devices of the same world share them.
class FakeDevice final : public Device {
 public:
  // The queue is built from w_, since the parameter w has been moved from by then. This relies on
  // w_ being declared before queue_, as members are initialised in declaration order.
  FakeDevice(std::shared_ptr<FakeWorld> w, Limits limits)
      : w_(std::move(w)), limits_(limits), queue_(std::make_shared<FakeQueue>(w_)) {}
  const Limits& limits() const override { return limits_; }
  std::shared_ptr<Queue> queue() override { return queue_; }

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& d) override {
    w_->recording.log("create_buffer " + d.label + " " + std::to_string(d.size) +
                      " usage=" + std::to_string(d.usage));
    // Must come after the log call, which locks the same mutex; the other way round the thread
    // would deadlock on itself.
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.buffers.push_back(d);
    return std::shared_ptr<Buffer>(std::make_shared<FakeBuffer>(d));
  }
  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& d) override {
    w_->recording.log("create_texture " + d.label);
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.textures.push_back(d);
    return std::shared_ptr<Texture>(std::make_shared<FakeTexture>(d, w_));
  }
  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& d) override {
    w_->recording.log("create_sampler " + d.label);
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.samplers.push_back(d);
    return std::shared_ptr<Sampler>(std::make_shared<FakeSampler>(d));
  }
  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& d) override {
    w_->recording.log("create_bind_group_layout " + d.label);
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.bind_group_layouts.push_back(d);
    return std::shared_ptr<BindGroupLayout>(std::make_shared<FakeBindGroupLayout>(d));
  }
  // The stored descriptor keeps the resources it refers to alive for as long as the recording
  // holds it.
  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& d) override {
    w_->recording.log("create_bind_group " + d.label);
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.bind_groups.push_back(d);
    return std::shared_ptr<BindGroup>(std::make_shared<Labeled<BindGroup, BindGroupDescriptor>>(d));
  }
  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& d) override {
    w_->recording.log("create_pipeline_layout " + d.label);
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.pipeline_layouts.push_back(d.label);
    // Group labels go in under the same lock as the layout's own label, so entry i of
    // pipeline_layout_groups belongs to entry i of pipeline_layouts.
    std::vector<std::string> groups;
    for (const auto& g : d.bind_group_layouts) groups.push_back(g->descriptor().label);
    w_->recording.pipeline_layout_groups.push_back(groups);
    return std::shared_ptr<PipelineLayout>(
        std::make_shared<Labeled<PipelineLayout, PipelineLayoutDescriptor>>(d));
  }
  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& d) override {
    w_->recording.log("create_shader_module " + d.label +
                      (d.output_target_is_srgb ? " srgb=true" : " srgb=false"));
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.shader_modules.push_back(d);
    return std::shared_ptr<ShaderModule>(std::make_shared<Labeled<ShaderModule, ShaderModuleDescriptor>>(d));
  }
  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& d) override {
    w_->recording.log("create_render_pipeline " + d.label);
    const auto& refused = w_->config.refused_pipelines;
    // A label listed in refused_pipelines fails after the call was logged, so the attempt appears
    // in calls but not in pipelines. The handler runs before the recording is locked, so it may
    // use the recording itself.
    if (std::find(refused.begin(), refused.end(), d.label) != refused.end()) {
      GpuError e{ErrorKind::OutOfMemory, "cannot make render pipeline \"" + d.label + "\""};
      w_->raise_error(e);
      return make_error_owned(e.message);
    }
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    w_->recording.pipelines.push_back(d);
    return std::shared_ptr<RenderPipeline>(std::make_shared<FakePipeline>(d));
  }
  std::unique_ptr<CommandEncoder> create_command_encoder(const std::string& label) override {
    w_->recording.log("create_command_encoder " + label);
    return std::make_unique<FakeEncoder>(w_);
  }
  // Replaces the previous handler. It takes the lock that raise_error copies under, so an error
  // sees either the old handler or the new one.
  void set_uncaptured_error_handler(UncapturedErrorHandler handler) override {
    std::lock_guard<std::mutex> lock(w_->handler_mutex);
    w_->error_handler = std::move(handler);
  }
  void set_device_lost_callback(DeviceLostCallback callback) override {
    std::lock_guard<std::mutex> lock(w_->handler_mutex);
    w_->lost_callback = std::move(callback);
  }
  // One poll finishes one pending submission.
  PollResult poll() override {
    // With two submissions pending, the first poll returns WorkPending and the second QueueEmpty.
    // The test keeps the count from going below zero on further polls.
    if (w_->pending_submissions > 0) --w_->pending_submissions;
    return {w_->pending_submissions == 0 ? PollStatus::QueueEmpty : PollStatus::WorkPending};
  }
  // Ignores the index and finishes everything pending, so the next poll reports QueueEmpty.
  Status wait(std::optional<SubmissionIndex>) override {
    w_->pending_submissions = 0;
    return ok_status();
  }
  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& t) override {
    const auto& d = t->descriptor();
    // Returns zeros of the right size, not what was drawn: a 2 by 3 texture gives 24 bytes. The
    // cast comes first so that the product is computed in size_t.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(d.size.width) * d.size.height * 4, 0);
  }

 private:
  std::shared_ptr<FakeWorld> w_;
  Limits limits_;
  std::shared_ptr<FakeQueue> queue_;
};

// Reads the config on each call, so changes made to the world after the adapter was created still
// take effect.
class FakeAdapter final : public Adapter {
 public:
  explicit FakeAdapter(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  const AdapterInfo& info() const override { return w_->config.adapter_info; }
  const Limits& limits() const override { return w_->config.adapter_limits; }
  bool is_surface_supported(const Surface&) const override { return w_->config.surface_compatible; }
  // The request is logged and stored before the limits are compared, so refused requests are
  // visible too. The error names the first missing limit only.
  std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(const DeviceDescriptor& d) override {
    w_->recording.log("request_device " + d.label);
    {
      std::lock_guard<std::mutex> lock(w_->recording.mutex);
      w_->recording.device_requests.push_back(d);
    }
    auto missing = limits_shortfall(w_->config.adapter_limits, d.required_limits);
    if (!missing.empty()) {
      return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(
          make_error_owned("adapter does not meet the required limits: " + missing.front()));
    }
    // The device reports the limits that were requested, not the adapter's larger ones, so code
    // that relies on more than it asked for can be noticed.
    return std::make_unique<ReadyRequest<std::shared_ptr<Device>>>(
        std::shared_ptr<Device>(std::make_shared<FakeDevice>(w_, d.required_limits)));
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

// A frame that counts itself in the recording once, as presented or dropped; destruction without a
// present counts as dropped.
class FakeSurfaceTexture final : public SurfaceTexture {
 public:
  FakeSurfaceTexture(std::shared_ptr<FakeWorld> w, std::shared_ptr<Texture> t, bool sub)
      : w_(std::move(w)), t_(std::move(t)), sub_(sub) {}
  ~FakeSurfaceTexture() override { drop_unpresented(); }
  std::shared_ptr<Texture> texture() const override { return t_; }
  bool suboptimal() const override { return sub_; }
  bool keeps_contents() const override { return w_->config.surface_keeps_contents; }
  // The last call before present wins. Setting damage after present has no effect on the
  // recording.
  void set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override {
    damage_ = std::array<std::uint32_t, 4>{x, y, width, height};
  }
  void present() override {
    if (done_) return;
    done_ = true;
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    ++w_->recording.presented;
    // Pushed on each counted present, empty if no damage was set, so the list stays in step with
    // the presented counter.
    w_->recording.presented_damage.push_back(damage_);
  }
  void drop_unpresented() override {
    if (done_) return;
    done_ = true;
    std::lock_guard<std::mutex> lock(w_->recording.mutex);
    ++w_->recording.dropped;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
  std::shared_ptr<Texture> t_;
  bool sub_;
  std::optional<std::array<std::uint32_t, 4>> damage_;
  bool done_ = false;
};

// A surface whose capabilities, acquire results and errors are dictated by the world's config. One
// texture is made per configure and shared by the frames acquired until the next one.
class FakeSurface final : public Surface {
 public:
  explicit FakeSurface(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  SurfaceCapabilities capabilities(const Adapter&) const override { return w_->config.surface_capabilities; }
  Status configure(Device& device, const SurfaceConfiguration& c) override {
    w_->recording.log("configure " + std::string(texture_format_name(c.format)) + " " +
                      std::string(present_mode_name(c.present_mode)));
    {
      std::lock_guard<std::mutex> lock(w_->recording.mutex);
      w_->recording.configurations.push_back(c);
    }
    if (w_->config.error_on_configure) {
      GpuError e = *w_->config.error_on_configure;
      // Cleared before it is raised, so the error occurs once, and a handler that configures again
      // does not meet it a second time. The handler is the only one told: configure carries on and
      // can still return success.
      w_->config.error_on_configure.reset();
      w_->raise_error(e);
    }
    configuration_ = c;
    TextureDescriptor d;
    d.label = "fake surface texture";
    d.size = {c.width, c.height, 1};
    d.format = c.format;
    d.usage = c.usage;
    d.view_formats = c.view_formats;
    // Goes through the device, so each configure also leaves a "create_texture fake surface
    // texture" line and a texture descriptor in the recording.
    auto t = device.create_texture(d);
    if (!t) return std::move(t).error();
    texture_ = std::move(t).value();
    return ok_status();
  }
  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }
  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t latency) override {
    if (!configuration_) return make_error_static("surface is not configured");
    // Works on a copy and goes through configure, so a mode change shows up as another "configure"
    // line with its own recorded configuration.
    auto c = *configuration_;
    c.present_mode = mode;
    c.desired_maximum_frame_latency = latency;
    return configure(device, c);
  }
  AcquireResult acquire() override {
    AcquireStatus status = AcquireStatus::Success;
    // Each acquire uses up one scripted status; an empty script means Success. The entry is taken
    // and logged before the texture is checked, so acquiring before configure consumes one as well
    // and returns Outdated.
    if (!w_->config.acquire_script.empty()) {
      status = w_->config.acquire_script.front();
      w_->config.acquire_script.pop_front();
    }
    w_->recording.log("acquire " + std::string(acquire_status_name(status)));
    if (!texture_) return {AcquireStatus::Outdated, nullptr};
    // Success and Suboptimal carry a texture; any other status comes with a null one, which the
    // caller must not use.
    if (status != AcquireStatus::Success && status != AcquireStatus::Suboptimal) return {status, nullptr};
    return {status, std::make_shared<FakeSurfaceTexture>(w_, texture_, status == AcquireStatus::Suboptimal)};
  }

 private:
  std::shared_ptr<FakeWorld> w_;
  std::optional<SurfaceConfiguration> configuration_;
  std::shared_ptr<Texture> texture_;
};

// Entry point to the fake objects; the adapters and surfaces it makes share the world it was
// given.
class FakeInstanceImpl final : public Instance {
 public:
  explicit FakeInstanceImpl(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  Backend backend() const override { return Backend::Fake; }
  std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) override {
    w_->recording.log("request_adapter");
    // Surface compatibility matters only if the request names a surface. Without one,
    // adapter_available alone decides.
    if (!w_->config.adapter_available ||
        (options.compatible_surface != nullptr && !w_->config.surface_compatible)) {
      return std::make_unique<ReadyRequest<std::shared_ptr<Adapter>>>(make_error_static("no fake adapter"));
    }
    return std::make_unique<ReadyRequest<std::shared_ptr<Adapter>>>(
        std::shared_ptr<Adapter>(std::make_shared<FakeAdapter>(w_)));
  }
  Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) override {
    // Written into the shared config, so the formats apply to the other surfaces of this world
    // too, and the latest call wins.
    w_->config.surface_capabilities.formats = std::move(formats);
    return make_fake_surface(w_);
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

}  // namespace

// A caller that keeps its own pointer to the world can change the config and read the recording
// while the instance is in use.
std::shared_ptr<Instance> make_fake_instance(std::shared_ptr<FakeWorld> world) {
  return std::make_shared<FakeInstanceImpl>(std::move(world));
}

// Unlike create_headless_surface, leaves the formats in the config as they are.
std::shared_ptr<Surface> make_fake_surface(std::shared_ptr<FakeWorld> world) {
  return std::make_shared<FakeSurface>(std::move(world));
}

}  // namespace daxo::gpu::fake
