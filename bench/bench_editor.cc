// What the editor's window adds to opening a series, and what a language switch of the main
// window costs, on a generated database of scale 20 (TAVROS_BENCH_SCALE sets another).
//
//   BM_LoadWithoutWindow  start-up of the services and the data module, then the series loaded
//                         as the command-line tool's load does it
//   BM_OpenInWindow       the same start-up, then the main window shown, the logon and the open
//                         dialog answered and the series loaded through the window's open command
//   BM_LanguageSwitch     one switch of the main window's language (German and English in turn)
//                         with the series open
//
// Run with the offscreen platform (the program chooses it unless QT_QPA_PLATFORM is set).

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "datamodule/data_module.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "services/options.h"
#include "tools/sample_db/generator.h"
#include "ui/main/frm_main.h"
#include "ui/ports/qt_dialog_port.h"
#include "ui/widgets/modal.h"

namespace {

namespace fs = std::filesystem;

struct Database {
  std::string dir;
  std::string centre;
  std::string series;
};

const std::string& Root() {
  static const std::string root = sys::CreateTempDirectory("tavros-bench-editor-");
  return root;
}

const Database& TheDatabase() {
  static const Database db = [] {
    Database made;
    made.dir = Root() + "db";
    sampledb::Options options;
    const char* scale = std::getenv("TAVROS_BENCH_SCALE");
    options.scale = scale != nullptr ? std::atoi(scale) : 20;
    const sampledb::Summary summary = sampledb::Generate(made.dir, options);
    // The series with the most selections: the largest load of the database.
    const sampledb::SeriesInfo* largest = &summary.series.front();
    for (const sampledb::SeriesInfo& info : summary.series) {
      if (!info.accessory && info.selections > largest->selections) largest = &info;
    }
    made.centre = largest->centre;
    made.series = largest->series;
    return made;
  }();
  return db;
}

// Answers the editor's dialogs as a user who opens the benchmark's series.
ui::ModalScript OpenTheSeries(const Database& db) {
  return [&db](QDialog& dialog) {
    const QString name = dialog.objectName();
    if (name == QLatin1String("DlgLogon")) {
      dialog.findChild<QLineEdit*>(QStringLiteral("DlgLogonEditUsername"))->setText("BENCH");
      dialog.findChild<QAbstractButton*>(QStringLiteral("BtnOK"))->click();
    } else if (name == QLatin1String("dlgOpenProduct")) {
      auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeProducts"));
      QAbstractItemModel* model = tree->model();
      for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex centre = model->index(row, 0);
        if (model->data(centre).toString().toStdString() != db.centre) continue;
        for (int child = 0; child < model->rowCount(centre); ++child) {
          const QModelIndex series = model->index(child, 0, centre);
          if (model->data(series).toString().startsWith(QString::fromStdString(db.series))) {
            tree->setCurrentIndex(series);
          }
        }
      }
      dialog.findChild<QAbstractButton*>(QStringLiteral("btnOK"))->click();
    } else {
      dialog.reject();
    }
  };
}

void BM_LoadWithoutWindow(benchmark::State& state) {
  const Database& db = TheDatabase();
  for (auto _ : state) {
    EditorServices session(Root());
    datamodule::TfrmData data;
    session.Dialogs().QueueOpenProduct(
        services::OpenProductResult{db.dir, db.centre, db.series, ""});
    if (!(data.OpenLanguage() && data.OpenSystem() && data.OpenBackup() && data.OpenUpdate() &&
          data.OpenKVT(services::qfOpen))) {
      state.SkipWithError("the series did not load");
      return;
    }
    data.CloseKVTMem();
  }
}
BENCHMARK(BM_LoadWithoutWindow)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One run of the editor: the services with the real dialogs, the data module and the main
// window, shown, with the benchmark's series opened through logon and the open dialog.
class EditorRun {
 public:
  explicit EditorRun(const Database& db) : session_(Root()) {
    services::CurrentRuntime().dialogs = &dialogs_;
    services::OptionsStore()->SetKVTDir(db.dir);
    services::OptionsStore()->SetShowOpen(true);
    data_ = std::make_unique<datamodule::TfrmData>();
    dialogs_.SetData(data_.get());
    main_ = std::make_unique<ui::TfrmMain>(*data_);
    main_->show();
    QCoreApplication::processEvents();
  }
  ~EditorRun() {
    main_->actFileCloseExecute(true);
    main_.reset();
    dialogs_.SetData(nullptr);
  }
  EditorRun(const EditorRun&) = delete;
  EditorRun& operator=(const EditorRun&) = delete;

  ui::TfrmMain& Main() { return *main_; }

 private:
  EditorServices session_;
  ui::QtDialogPort dialogs_;
  std::unique_ptr<datamodule::TfrmData> data_;
  std::unique_ptr<ui::TfrmMain> main_;
};

void BM_OpenInWindow(benchmark::State& state) {
  const Database& db = TheDatabase();
  const ui::ScopedModalScript script(OpenTheSeries(db));
  for (auto _ : state) {
    EditorRun run(db);
    if (!run.Main().SeriesOpen()) {
      state.SkipWithError("the series did not open in the window");
      return;
    }
  }
}
BENCHMARK(BM_OpenInWindow)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LanguageSwitch(benchmark::State& state) {
  const Database& db = TheDatabase();
  const ui::ScopedModalScript script(OpenTheSeries(db));
  EditorRun run(db);
  if (!run.Main().SeriesOpen()) {
    state.SkipWithError("the series did not open in the window");
    return;
  }
  bool german = false;
  for (auto _ : state) {
    german = !german;
    run.Main().actLangSelectExecute(german ? QStringLiteral("DE") : QStringLiteral("UK"));
  }
}
BENCHMARK(BM_LanguageSwitch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sys::RemoveDirectoryTree(Root());
  return 0;
}
