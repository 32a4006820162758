// Costs of the language files: they are read and written through at every call, so the number of
// keys a start-up or a form translation touches decides how long it takes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sys/file_system.h"
#include "services/lang_file.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace {

class Item : public services::Translatable {
 public:
  explicit Item(std::string name) : name_(std::move(name)), caption_("Caption of " + name_) {}
  std::string ObjectName() const override { return name_; }
  std::string ClassName() const override { return "TLabel"; }
  services::ComponentKind Kind() const override { return services::ComponentKind::kCaptioned; }
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }

 private:
  std::string name_;
  std::string caption_;
};

class Form : public services::Translatable {
 public:
  explicit Form(int components) {
    for (int i = 0; i < components; ++i)
      items_.push_back(std::make_unique<Item>("lbl" + std::to_string(i)));
  }
  std::string ObjectName() const override { return "frmBench"; }
  std::string ClassName() const override { return "TfrmBench"; }
  services::ComponentKind Kind() const override { return services::ComponentKind::kForm; }
  std::string Caption() const override { return "Bench"; }
  void SetCaption(const std::string&) override {}
  std::vector<services::Translatable*> Children() const override {
    std::vector<services::Translatable*> out;
    for (const auto& item : items_) out.push_back(item.get());
    return out;
  }

 private:
  std::vector<std::unique_ptr<Item>> items_;
};

struct World {
  World() : dir(sys::IncludeTrailingPathDelimiter(sys::CreateTempDirectory("tavros-bench-"))) {
    runtime->dialogs = &dialogs;
    runtime->programDir = dir;
  }
  ~World() { sys::RemoveDirectoryTree(dir); }
  std::string dir;
  services::ScriptedDialogPort dialogs;
  services::ScopedRuntime runtime;
};

// A new language's file: every default message is written once.
void BM_AddDefaultMessagesFreshFile(benchmark::State& state) {
  World world;
  int n = 0;
  for (auto _ : state) {
    services::TqfLangFile file("DE", "", world.dir + "DE" + std::to_string(n++) + ".LANG");
    services::AddDefaultMessages(file);
  }
}
BENCHMARK(BM_AddDefaultMessagesFreshFile)->Unit(benchmark::kMillisecond);

// Every later start: all messages present, nothing written.
void BM_AddDefaultMessagesComplete(benchmark::State& state) {
  World world;
  services::TqfLangFile file("UK", "", world.dir + "UK.LANG");
  services::AddDefaultMessages(file);
  for (auto _ : state) services::AddDefaultMessages(file);
}
BENCHMARK(BM_AddDefaultMessagesComplete)->Unit(benchmark::kMicrosecond);

// One message lookup from a complete language file.
void BM_GetMsgTxt(benchmark::State& state) {
  World world;
  for (auto _ : state) benchmark::DoNotOptimize(services::GetMsgTxt("2016"));
}
BENCHMARK(BM_GetMsgTxt)->Unit(benchmark::kMicrosecond);

// Translating a form whose texts the file holds already.
void BM_TranslateLearnedForm(benchmark::State& state) {
  World world;
  Form form(static_cast<int>(state.range(0)));
  services::TqfLangFile file("UK", "", world.dir + "UK.LANG");
  file.TranslateForm(form);
  for (auto _ : state) benchmark::DoNotOptimize(file.TranslateForm(form));
}
BENCHMARK(BM_TranslateLearnedForm)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// The first translation of a form: every text is learned.
void BM_TranslateNewForm(benchmark::State& state) {
  World world;
  Form form(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    services::TqfLangFile file("UK", "", world.dir + "F" + std::to_string(n++) + ".LANG");
    file.TranslateForm(form);
  }
}
BENCHMARK(BM_TranslateNewForm)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
