// Test helpers for the retained scene: the recording fake GPU behind a device
// that can be told to refuse buffer creation, and builders of scene batches.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_controller/composed_scene.hpp"
#include "quorrel_renderer/gpu/fake.hpp"

namespace daxo::retained::testing {

namespace qc = daxo::quorrel_controller;

// Forwards to the recording fake; refuses buffers while `refuse_buffers` is set.
class SwitchableDevice final : public gpu::fake::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  bool refuse_buffers = false;

  Result<std::shared_ptr<gpu::Buffer>> create_buffer(const gpu::BufferDescriptor& d) override {
    if (refuse_buffers) return make_error_static("out of device memory");
    return ForwardingDevice::create_buffer(d);
  }
};

// A fake device with the transform bind-group layout, and the call log.
class FakeGpu {
 public:
  FakeGpu() {
    world = std::make_shared<gpu::fake::FakeWorld>();
    auto instance = gpu::fake::make_fake_instance(world);
    auto adapter = instance->request_adapter({})->poll();
    EXPECT_TRUE(adapter && adapter->ok());
    auto dev = adapter->value()->request_device({"daxo device", gpu::Limits{}})->poll();
    EXPECT_TRUE(dev && dev->ok());
    device = std::make_shared<SwitchableDevice>(dev->value());
    device->set_uncaptured_error_handler([this](const gpu::GpuError& e) { errors.push_back(e.display()); });
    queue = device->queue();
    gpu::BindGroupLayoutDescriptor d;
    d.label = "daxo mesh transform bind group layout";
    d.entries = {{0, gpu::shader_stage::VERTEX | gpu::shader_stage::FRAGMENT, gpu::BindingKind::UniformBuffer,
                  true, 80}};
    transform_layout = device->create_bind_group_layout(d).value();
    new_calls();
  }

  // The fake's log since the last call.
  std::vector<std::string> new_calls() { return world->recording.calls_since(seen_); }

  // The calls of `calls` that start with `prefix`.
  static std::vector<std::string> starting_with(const std::vector<std::string>& calls,
                                                const std::string& prefix) {
    return gpu::fake::calls_with_prefix(calls, prefix);
  }

  std::shared_ptr<gpu::fake::FakeWorld> world;
  std::shared_ptr<SwitchableDevice> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<gpu::BindGroupLayout> transform_layout;
  std::vector<std::string> errors;

 private:
  std::size_t seen_ = 0;
};

// A batch with `vertex_count` vertices and a triangle index list.
inline qc::SceneBatch make_batch(std::uint64_t id, std::uint64_t signature, std::size_t vertex_count = 3) {
  qc::SceneBatch b;
  b.id = id;
  b.content_signature = signature;
  b.draw_order = id;
  auto mesh = std::make_shared<qc::SceneMesh>();
  for (std::size_t i = 0; i < vertex_count; ++i) {
    qc::MeshVertex v;
    v.position = {static_cast<float>(i) * 0.01f, 0.0f};
    v.color = {1.0f, 0.5f, 0.25f, 1.0f};
    mesh->vertices.push_back(v);
  }
  for (std::size_t i = 0; i + 2 < vertex_count; i += 3)
    mesh->indices.insert(mesh->indices.end(),
                         {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                          static_cast<std::uint16_t>(i + 2)});
  b.mesh = mesh;
  b.fallback_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {2.0f, 2.0f}});
  return b;
}

inline qc::KeyArray keys(std::initializer_list<qc::TransformKey> list) {
  return std::make_shared<const std::vector<qc::TransformKey>>(list);
}

}  // namespace daxo::retained::testing
