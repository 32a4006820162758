#include "tools/sample_db/generator.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/paradox/codepage.h"
#include "platform/paradox/family.h"
#include "platform/paradox/writer.h"
#include "platform/text/strings.h"
#include "storage/table_names.h"

namespace sampledb {
namespace {

namespace fs = std::filesystem;
using storage::TableKind;
using storage::TableTemplate;

constexpr std::string_view kSignAlphabet = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kSeriesLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kFlagSigns = "1248G";
constexpr int kMaxSeries = 400;
constexpr int kCategories = 6;

// A small generator of our own: the standard distributions differ between libraries, and the
// same seed must give the same database everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed ^ 0x6A09E667F3BCC909ULL) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }
  // `count` different characters of `pool`, in pool order.
  std::string Sample(std::string_view pool, int count) {
    std::string chosen;
    std::vector<bool> taken(pool.size(), false);
    count = std::min<int>(count, static_cast<int>(pool.size()));
    while (static_cast<int>(chosen.size()) < count) {
      const auto i = static_cast<std::size_t>(Below(static_cast<int>(pool.size())));
      if (!taken[i]) {
        taken[i] = true;
        chosen.push_back(pool[i]);
      }
    }
    std::string ordered;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (taken[i]) ordered.push_back(pool[i]);
    }
    return ordered;
  }

 private:
  std::uint64_t state_;
};

// ---- texts ------------------------------------------------------------------------------------

// One phrase in English, Swedish, German, French and Spanish.
struct Phrase {
  const char* uk;
  const char* se;
  const char* de;
  const char* fr;
  const char* es;
};

const std::vector<Phrase> kCaptions = {
    {"Pump type", "Pumptyp", "Pumpentyp", "Type de pompe", "Tipo de bomba"},
    {"Impeller diameter", "Pumphjulsdiameter", "Laufraddurchmesser", "Diamètre de roue",
     "Diámetro del rodete"},
    {"Material", "Material", "Werkstoff", "Matériau", "Material"},
    {"Shaft seal", "Axeltätning", "Gleitringdichtung", "Garniture mécanique", "Cierre mecánico"},
    {"Motor", "Motor", "Motor", "Moteur", "Motor"},
    {"Voltage", "Spänning", "Spannung", "Tension", "Tensión"},
    {"Frequency", "Frekvens", "Frequenz", "Fréquence", "Frecuencia"},
    {"Connection", "Anslutning", "Anschluss", "Raccordement", "Conexión"},
    {"Pressure stage", "Trycksteg", "Druckstufe", "Étage de pression", "Etapa de presión"},
    {"Flange", "Fläns", "Flansch", "Bride", "Brida"},
    {"Surface treatment", "Ytbehandling", "Oberflächenbehandlung", "Traitement de surface",
     "Tratamiento superficial"},
    {"Cable length", "Kabellängd", "Kabellänge", "Longueur de câble", "Longitud de cable"},
    {"Approval", "Godkännande", "Zulassung", "Homologation", "Homologación"},
    {"Packaging", "Förpackning", "Verpackung", "Emballage", "Embalaje"},
};
const Phrase kOptionsCaption = {"Options", "Tillval", "Optionen", "Options", "Opciones"};
const std::vector<Phrase> kGroupNames = {
    {"Standard", "Standard", "Standard", "Standard", "Estándar"},
    {"Special", "Special", "Sonder", "Spécial", "Especial"},
    {"High temperature", "Högtemperatur", "Hochtemperatur", "Haute température",
     "Alta temperatura"},
};
const std::vector<Phrase> kValues = {
    {"Cast iron", "Gjutjärn", "Grauguss", "Fonte", "Fundición"},
    {"Stainless steel", "Rostfritt stål", "Edelstahl", "Acier inoxydable", "Acero inoxidable"},
    {"Bronze", "Brons", "Bronze", "Bronze", "Bronce"},
    {"Carbon/Ceramic", "Kol/Keram", "Kohle/Keramik", "Carbone/Céramique", "Carbón/Cerámica"},
    {"Silicon carbide", "Kiselkarbid", "Siliziumkarbid", "Carbure de silicium",
     "Carburo de silicio"},
    {"IE3 motor", "IE3-motor", "IE3-Motor", "Moteur IE3", "Motor IE3"},
    {"Without motor", "Utan motor", "Ohne Motor", "Sans moteur", "Sin motor"},
    {"Thread", "Gänga", "Gewinde", "Filetage", "Rosca"},
    {"Painted", "Lackerad", "Lackiert", "Peint", "Pintado"},
    {"Standard design", "Standardutförande", "Standardausführung", "Exécution standard",
     "Diseño estándar"},
    {"Drinking water approval", "Dricksvattengodkänd", "Trinkwasserzulassung",
     "Homologation eau potable", "Homologación agua potable"},
    {"Wooden box", "Trälåda", "Holzkiste", "Caisse en bois", "Caja de madera"},
};
const std::vector<Phrase> kFlagOptions = {
    {"Frequency converter", "Frekvensomriktare", "Frequenzumrichter", "Variateur de fréquence",
     "Variador de frecuencia"},
    {"Sensor", "Givare", "Sensor", "Capteur", "Sensor"},
    {"Heater", "Värmare", "Heizung", "Réchauffeur", "Calentador"},
    {"Pressure switch", "Tryckvakt", "Druckschalter", "Pressostat", "Presostato"},
    {"Lifting eye", "Lyftögla", "Ringschraube", "Anneau de levage", "Cáncamo"},
};
const std::vector<Phrase> kFamilies = {
    {"Centrifugal pump", "Centrifugalpump", "Kreiselpumpe", "Pompe centrifuge", "Bomba centrífuga"},
    {"Submersible pump", "Dränkbar pump", "Tauchpumpe", "Pompe submersible", "Bomba sumergible"},
    {"Multistage pump", "Flerstegspump", "Mehrstufige Pumpe", "Pompe multicellulaire",
     "Bomba multietapa"},
    {"Booster set", "Tryckstegringsaggregat", "Druckerhöhungsanlage", "Surpresseur",
     "Grupo de presión"},
};
const std::vector<Phrase> kAccessoryFamilies = {
    {"Control box", "Styrskåp", "Schaltkasten", "Coffret de commande", "Caja de control"},
    {"Mounting kit", "Monteringssats", "Montagesatz", "Kit de montage", "Kit de montaje"},
};
const Phrase kCentreHeader = {"PRODUCT CENTRE", "PRODUKTCENTER", "PRODUKTZENTRUM",
                              "CENTRE DE PRODUITS", "CENTRO DE PRODUCTOS"};
const Phrase kSeriesHeader = {"PUMP SERIES", "PUMPSERIE", "PUMPENBAUREIHE", "SÉRIE DE POMPES",
                              "SERIE DE BOMBAS"};
const Phrase kAccessoryHeader = {"ACCESSORY", "TILLBEHÖR", "ZUBEHÖR", "ACCESSOIRE", "ACCESORIO"};
// Item number descriptions by category.
const std::array<Phrase, kCategories> kCategoryNames = {{
    {"Parts", "Delar", "Teile", "Pièces", "Piezas"},
    {"Documents", "Dokument", "Dokumente", "Documents", "Documentos"},
    {"Prices", "Priser", "Preise", "Prix", "Precios"},
    {"Comments", "Kommentarer", "Kommentare", "Commentaires", "Comentarios"},
    {"Notes", "Noteringar", "Hinweise", "Remarques", "Notas"},
    {"Information", "Information", "Informationen", "Informations", "Información"},
}};
// Item texts by category.
const std::array<std::vector<Phrase>, kCategories> kItemTexts = {{
    {
        {"Shaft seal kit", "Axeltätningssats", "Gleitringdichtungssatz", "Kit garniture",
         "Kit de cierre"},
        {"Impeller", "Pumphjul", "Laufrad", "Roue", "Rodete"},
        {"Pump housing", "Pumphus", "Pumpengehäuse", "Corps de pompe", "Carcasa de bomba"},
        {"Base plate", "Bottenplatta", "Grundplatte", "Socle", "Bancada"},
        {"Coupling", "Koppling", "Kupplung", "Accouplement", "Acoplamiento"},
        {"O-ring set", "O-ringsats", "O-Ring-Satz", "Jeu de joints toriques",
         "Juego de juntas tóricas"},
        {"Bearing", "Lager", "Lager", "Roulement", "Rodamiento"},
        {"Terminal box", "Kopplingsdosa", "Klemmenkasten", "Boîte à bornes", "Caja de bornes"},
    },
    {
        {"Data sheet", "Datablad", "Datenblatt", "Fiche technique", "Hoja de datos"},
        {"Installation manual", "Installationsanvisning", "Einbauanleitung",
         "Notice d'installation", "Manual de instalación"},
        {"Dimension drawing", "Måttskiss", "Maßzeichnung", "Plan d'encombrement",
         "Plano de dimensiones"},
        {"Wiring diagram", "Kopplingsschema", "Schaltplan", "Schéma électrique",
         "Esquema eléctrico"},
        {"Spare parts list", "Reservdelslista", "Ersatzteilliste", "Liste des pièces",
         "Lista de repuestos"},
    },
    {
        {"Base price", "Grundpris", "Grundpreis", "Prix de base", "Precio base"},
        {"Surcharge material", "Tillägg material", "Zuschlag Werkstoff", "Supplément matériau",
         "Recargo material"},
        {"Motor price", "Motorpris", "Motorpreis", "Prix moteur", "Precio motor"},
        {"Option price", "Tillvalspris", "Optionspreis", "Prix option", "Precio opción"},
        {"Test certificate", "Provningsintyg", "Prüfzeugnis", "Certificat d'essai",
         "Certificado de prueba"},
    },
    {
        {"Delivery time on request.", "Leveranstid på förfrågan.", "Lieferzeit auf Anfrage.",
         "Délai de livraison sur demande.", "Plazo de entrega bajo pedido."},
        {"Motor supplied by customer.", "Motor levereras av kunden.",
         "Motor wird vom Kunden beigestellt.", "Moteur fourni par le client.",
         "Motor suministrado por el cliente."},
        {"Weight increases with the options chosen.", "Vikten ökar med valda tillval.",
         "Das Gewicht steigt mit den gewählten Optionen.",
         "Le poids augmente avec les options choisies.",
         "El peso aumenta con las opciones elegidas."},
    },
    {
        {"Not suitable for drinking water.", "Ej lämplig för dricksvatten.",
         "Nicht für Trinkwasser geeignet.", "Ne convient pas à l'eau potable.",
         "No apto para agua potable."},
        {"Check the direction of rotation before start.",
         "Kontrollera rotationsriktningen före start.", "Drehrichtung vor dem Start prüfen.",
         "Vérifier le sens de rotation avant le démarrage.",
         "Compruebe el sentido de giro antes del arranque."},
    },
    {
        {"Maximum liquid temperature 120 °C.", "Max vätsketemperatur 120 °C.",
         "Max. Flüssigkeitstemperatur 120 °C.", "Température max. du liquide 120 °C.",
         "Temperatura máx. del líquido 120 °C."},
        {"Noise level below 70 dB(A).", "Ljudnivå under 70 dB(A).", "Schallpegel unter 70 dB(A).",
         "Niveau sonore inférieur à 70 dB(A).", "Nivel sonoro inferior a 70 dB(A)."},
    },
}};

// Texts of one language row, indexed like storage::kLanguageColumns.
using LangTexts = std::array<std::string, 10>;

// English, Swedish and German always; French and Spanish on most rows; a local language now
// and then, as translations arrive in real databases.
LangTexts Translate(const Phrase& phrase, Random& random, const std::string& suffix = {},
                    const Phrase* second = nullptr) {
  auto text = [&](const char* Phrase::*language) {
    std::string out = phrase.*language;
    if (second) out += std::string(" - ") + second->*language;
    return out + suffix;
  };
  LangTexts texts;
  texts[0] = text(&Phrase::uk);
  texts[1] = text(&Phrase::se);
  texts[2] = text(&Phrase::de);
  if (random.Chance(80)) texts[3] = text(&Phrase::es);
  if (random.Chance(80)) texts[4] = text(&Phrase::fr);
  if (random.Chance(10)) texts[8] = texts[0];
  return texts;
}

LangTexts SameInAll(const std::string& text) {
  LangTexts texts;
  texts[0] = texts[1] = texts[2] = text;
  return texts;
}

// ---- rows -------------------------------------------------------------------------------------

paradox::Value Text(std::string text) {
  if (text.empty()) return {};
  return paradox::Value(std::move(text));
}
paradox::Value Int(std::int64_t value) {
  return paradox::Value(value);
}
paradox::Value Bool(bool value) {
  return paradox::Value(value);
}

// Fills a row by field name, so that the rows follow the template whatever its field order.
class RowBuilder {
 public:
  explicit RowBuilder(const db::FieldDefList& fields)
      : fields_(fields), row_(fields.List().size()) {}
  RowBuilder& Set(std::string_view name, paradox::Value value) {
    const int index = fields_.IndexOf(name);
    if (index < 0) throw std::logic_error("No field " + std::string(name));
    row_[static_cast<std::size_t>(index)] = std::move(value);
    return *this;
  }
  Row Take() { return std::move(row_); }

 private:
  const db::FieldDefList& fields_;
  Row row_;
};

db::FieldDefList ExtraLanguageFields() {
  db::FieldDefList fields;
  fields.Add("ProdCentr", db::FieldType::kString, 3);
  fields.Add("ProdSerie", db::FieldType::kString, 2);
  fields.Add("KeyWord", db::FieldType::kString, 30);
  for (const char* column : storage::kLanguageColumns) {
    fields.Add(column, db::FieldType::kString, 100);
  }
  fields.Add("DBVer", db::FieldType::kString, 10);
  fields.Add("KVTVer", db::FieldType::kString, 10);
  return fields;
}

paradox::FieldType ParadoxType(const db::FieldDef& def) {
  switch (def.type) {
    case db::FieldType::kString:
      return paradox::FieldType::kAlpha;
    case db::FieldType::kSmallInt:
      return paradox::FieldType::kShort;
    case db::FieldType::kInteger:
      return paradox::FieldType::kLong;
    case db::FieldType::kBoolean:
      return paradox::FieldType::kLogical;
    default:
      throw std::logic_error("No Paradox type for field " + def.name);
  }
}

// One table being filled: rows are encoded as they come, so that a large database never holds
// more than the file images of the tables still open.
class TableOut {
 public:
  TableOut(std::string name, std::optional<TableKind> kind, const db::FieldDefList& fields,
           const db::IndexDefList& indexes, const Options& options)
      : fields_(fields), keepRows_(options.keepRows) {
    info_.name = std::move(name);
    info_.kind = kind;
    paradox::TableSchema schema;
    for (const db::FieldDef& def : fields) {
      schema.fields.push_back(paradox::FieldDef{def.name, ParadoxType(def), def.size});
    }
    for (const db::IndexDef& index : indexes) {
      if (index.primary) {
        schema.keyFieldCount = index.FieldList().size();
        continue;
      }
      paradox::SecondaryIndexDef def;
      def.name = index.name;
      def.fields = index.FieldList();
      def.unique = index.unique;
      def.caseInsensitive = index.caseInsensitive;
      secondary_.push_back(std::move(def));
    }
    info_.keyed = schema.keyFieldCount > 0;
    schema.tableName = info_.name;
    schema.updateTime = options.fileTime;
    builder_ = std::make_unique<paradox::TableBuilder>(std::move(schema));
  }

  const db::FieldDefList& Fields() const { return fields_; }
  RowBuilder NewRow() const { return RowBuilder(fields_); }

  void Add(Row row) {
    builder_->AddRow(row);
    ++info_.rowCount;
    if (keepRows_) info_.rows.push_back(std::move(row));
  }

  TableInfo Write(const fs::path& directory) {
    if (paradox::FindTableFile(directory, info_.name)) {
      paradox::WriteTableFamily(directory, info_.name, *builder_, secondary_);
    } else {
      WriteNew(directory);
    }
    builder_.reset();
    return std::move(info_);
  }

 private:
  // A table that does not exist yet is written straight to its files: a sample database has
  // no earlier version to protect, and skipping the engine's synced commit makes a large
  // database a matter of seconds.
  void WriteNew(const fs::path& directory) const {
    paradox::TableImages images = builder_->Build(info_.name + ".db");
    std::vector<paradox::FileImage> files;
    files.push_back({info_.name + ".db", std::move(images.db)});
    if (!images.px.empty()) {
      files.push_back({info_.name + ".px", std::move(images.px)});
      if (!secondary_.empty()) {
        for (paradox::FileImage& index :
             paradox::BuildSecondaryIndexFiles(files[0], files[1], secondary_)) {
          files.push_back(std::move(index));
        }
      }
    }
    for (const paradox::FileImage& file : files) {
      const fs::path path = directory / file.name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()),
                static_cast<std::streamsize>(file.bytes.size()));
      out.close();
      if (!out) throw std::runtime_error("Cannot write " + path.string());
    }
  }

  const db::FieldDefList& fields_;
  bool keepRows_;
  TableInfo info_;
  std::vector<paradox::SecondaryIndexDef> secondary_;
  std::unique_ptr<paradox::TableBuilder> builder_;
};

// ---- the plan of a database -------------------------------------------------------------------

struct Selection {
  int group = 1;
  char code = '?';
  LangTexts texts;
  std::string mulSelVal;
  int forced = 0;
};

struct Position {
  int number = 0;
  char kind = 'S';
  Phrase caption{};
  std::vector<std::vector<Selection>> groups;  // groups[g - 1]
  std::string flags;  // "M" positions: the flag signs offered, in "1248G" order
};

struct ItemNumber {
  int category = 0;
  int number = 0;
  bool pumpDependent = false;
  bool accDependent = false;
  std::vector<int> dependsOn;  // code positions its CODES filters may restrict
};

struct Series {
  std::string centre;
  std::string code;
  bool accessory = false;
  Phrase family{};
  std::vector<std::string> validFor;  // accessory: pump series it fits
  std::vector<Position> positions;
  int selection1 = 0;
  int selection2 = 0;
};

// Every product-code sign a multiple selection of `flags` can produce: the flag sums of the
// non-empty subsets, and "0" for none, in alphabet order.
std::string CombinedSigns(std::string_view flags) {
  std::vector<int> values;
  for (char flag : flags) values.push_back(1 << static_cast<int>(kFlagSigns.find(flag)));
  std::set<int> sums{0};
  for (unsigned mask = 1; mask < (1U << values.size()); ++mask) {
    int sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (mask & (1U << i)) sum += values[i];
    }
    sums.insert(sum);
  }
  std::string signs;
  for (int sum : sums) signs.push_back(kSignAlphabet[static_cast<std::size_t>(sum)]);
  return signs;
}

// Zero-padded decimal digits, as the keys and sort orders are written.
std::string Pad(int value, int digits) {
  std::string out = std::to_string(value);
  if (static_cast<int>(out.size()) < digits) {
    out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  }
  return out;
}

class Generator {
 public:
  Generator(fs::path directory, const Options& options)
      : dir_(std::move(directory)), options_(options), random_(options.seed) {}

  Summary Run();

 private:
  void PlanSeries();
  void PlanPositions(Series& series);
  void WriteSeries(const Series& series, SeriesInfo& info);
  void WriteSelections(const Series& series, SeriesInfo& info);
  void WriteHeaders(const Series& series);
  void WriteItems(const Series& series, SeriesInfo& info);
  void WriteDefaults(const Series& series, SeriesInfo& info);
  void WriteMain();
  void WriteExtras();
  void WriteLanguageFile();
  std::string Filter(const Series& series, const std::vector<int>& positions, int width);
  std::string FieldFor(const Position& position);
  std::string ForeignFilter(const Series& other, int width);
  enum class Breadth { kNarrow, kAsk, kRefuse };
  std::string PriceableFilter(const Series& series, const ItemNumber& number, bool first, int width,
                              Breadth breadth);
  TableOut& Shared(TableKind kind);
  void Finish(TableOut& table);
  void AddLanguageRow(TableOut& table, const std::string& centre, const std::string& series,
                      const std::string& keyWord, const LangTexts& texts);
  void Versions(RowBuilder& row) const {
    row.Set("DBVer", Text(options_.dbVer)).Set("KVTVer", Text(options_.kvtVer));
  }
  const Series* FindSeries(const std::string& code) const {
    for (const Series& s : series_) {
      if (s.code == code) return &s;
    }
    return nullptr;
  }

  fs::path dir_;
  Options options_;
  Random random_;
  Summary summary_;
  std::vector<Series> series_;  // in series-code order
  std::map<TableKind, std::unique_ptr<TableOut>> shared_;
};

TableOut& Generator::Shared(TableKind kind) {
  auto& slot = shared_[kind];
  if (!slot) {
    const TableTemplate& t = storage::GetTableTemplate(kind);
    slot = std::make_unique<TableOut>(t.tableName, kind, t.fields, t.indexes, options_);
  }
  return *slot;
}

void Generator::Finish(TableOut& table) {
  TableInfo info = table.Write(dir_);
  if (info.kind && storage::GetTableTemplate(*info.kind).language) {
    summary_.languageRows += info.rowCount;
  }
  summary_.tables.push_back(std::move(info));
}

void Generator::AddLanguageRow(TableOut& table, const std::string& centre,
                               const std::string& series, const std::string& keyWord,
                               const LangTexts& texts) {
  const auto& fields = table.Fields();
  Row row(fields.List().size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string& name = fields.List()[i].name;
    if (name == "ProdCentr") {
      row[i] = Text(centre);
    } else if (name == "ProdSerie") {
      row[i] = Text(series);
    } else if (name == "KeyWord") {
      row[i] = Text(keyWord);
    } else if (name == "DBVer") {
      row[i] = Text(options_.dbVer);
    } else if (name == "KVTVer") {
      row[i] = Text(options_.kvtVer);
    } else {
      for (std::size_t c = 0; c < storage::kLanguageColumns.size(); ++c) {
        if (name == storage::kLanguageColumns[c]) row[i] = Text(texts[c]);
      }
    }
  }
  table.Add(std::move(row));
}

// ---- series and positions ---------------------------------------------------------------------

void Generator::PlanSeries() {
  const int count = SeriesCount(options_);
  for (int i = 0; i < options_.centres; ++i) summary_.centres.push_back(kDefaultCentres[i]);

  std::set<std::string> codes;
  auto newCode = [&] {
    for (;;) {
      std::string code;
      code.push_back(kSeriesLetters[static_cast<std::size_t>(random_.Below(24))]);
      code.push_back(random_.Chance(75)
                         ? kSeriesLetters[static_cast<std::size_t>(random_.Below(24))]
                         : kSignAlphabet[static_cast<std::size_t>(random_.Between(1, 9))]);
      if (codes.insert(code).second) return code;
    }
  };
  std::vector<Series> planned;
  for (int i = 0; i < count; ++i) {
    Series s;
    s.code = newCode();
    // Shifted every fourth series, so that accessories do not all land in one centre.
    s.centre = summary_.centres[static_cast<std::size_t>((i + i / 4) % options_.centres)];
    // Every fourth series is an accessory series; a small database still gets one.
    s.accessory = i % 4 == 3 || (count >= 2 && count < 4 && i == count - 1);
    s.family = s.accessory ? random_.Pick(kAccessoryFamilies) : random_.Pick(kFamilies);
    PlanPositions(s);
    planned.push_back(std::move(s));
  }
  summary_.orphanUserDefault = newCode();

  std::vector<std::string> pumps;
  for (const Series& s : planned) {
    if (!s.accessory) pumps.push_back(s.code);
  }
  bool unknownAdded = false;
  for (Series& s : planned) {
    if (!s.accessory || pumps.empty()) continue;
    std::set<std::string> fits;
    const int wanted = std::min<int>(random_.Between(1, 4), static_cast<int>(pumps.size()));
    while (static_cast<int>(fits.size()) < wanted) fits.insert(random_.Pick(pumps));
    s.validFor.assign(fits.begin(), fits.end());
    // A series that was deleted after the accessory was set up.
    if (!unknownAdded) {
      const std::string unknown = newCode();
      s.validFor.push_back(unknown);
      summary_.unknownValidFor.push_back(unknown);
      unknownAdded = true;
    }
  }
  std::sort(planned.begin(), planned.end(),
            [](const Series& a, const Series& b) { return a.code < b.code; });
  series_ = std::move(planned);
}

void Generator::PlanPositions(Series& series) {
  const int count = random_.Between(8, 14);
  series.selection2 = random_.Between(2, 4);
  series.selection1 = count - series.selection2;

  std::vector<char> kinds(static_cast<std::size_t>(count), 'S');
  kinds[0] = kinds[1] = 'Z';
  // Position 3 names the product, so multiple selections start further on.
  const int multiples = count < 11 ? 1 : 2;
  for (int placed = 0; placed < multiples;) {
    const int k = random_.Between(4, count);
    if (kinds[static_cast<std::size_t>(k - 1)] == 'S') {
      kinds[static_cast<std::size_t>(k - 1)] = 'M';
      ++placed;
    }
  }
  if (random_.Chance(40)) {
    const int k = random_.Between(4, count);
    if (kinds[static_cast<std::size_t>(k - 1)] == 'S') kinds[static_cast<std::size_t>(k - 1)] = 'Z';
  }

  std::vector<std::size_t> captionOrder(kCaptions.size());
  for (std::size_t i = 0; i < captionOrder.size(); ++i) captionOrder[i] = i;
  for (std::size_t i = captionOrder.size(); i > 1; --i) {
    std::swap(captionOrder[i - 1],
              captionOrder[static_cast<std::size_t>(random_.Below(static_cast<int>(i)))]);
  }

  for (int k = 1; k <= count; ++k) {
    Position p;
    p.number = k;
    p.kind = kinds[static_cast<std::size_t>(k - 1)];
    if (k <= 2) {
      Selection sel;
      sel.code = series.code[static_cast<std::size_t>(k - 1)];
      p.groups.push_back({sel});
    } else if (p.kind == 'M') {
      p.caption = kOptionsCaption;
      p.flags = random_.Sample(kFlagSigns, random_.Between(3, 5));
      std::vector<Selection> flags;
      for (char flag : p.flags) {
        Selection sel;
        sel.code = flag;
        sel.texts = Translate(kFlagOptions[kFlagSigns.find(flag)], random_);
        std::string combinable(1, flag);
        for (char other : p.flags) {
          if (other != flag && random_.Chance(70)) combinable.push_back(other);
        }
        std::sort(combinable.begin(), combinable.end(),
                  [](char a, char b) { return kFlagSigns.find(a) < kFlagSigns.find(b); });
        sel.mulSelVal = CombinedSigns(combinable);
        sel.forced = flags.empty() && random_.Chance(40) ? 1 : 0;
        flags.push_back(std::move(sel));
      }
      p.groups.push_back(std::move(flags));
    } else {
      p.caption = kCaptions[captionOrder[static_cast<std::size_t>(k - 3) % captionOrder.size()]];
      const int groups = p.kind == 'Z' || k == 3 || !random_.Chance(25) ? 1 : random_.Between(2, 3);
      std::string first;
      for (int g = 1; g <= groups; ++g) {
        const int n = p.kind == 'Z' ? 1 : random_.Between(2, 6);
        std::string codes = random_.Sample(kSignAlphabet.substr(1), n);
        // The same sign in another group of the position: the group tells them apart.
        if (g > 1 && codes.find(first[0]) == std::string::npos) codes[0] = first[0];
        if (g == 1) first = codes;
        std::vector<Selection> group;
        for (char code : codes) {
          Selection sel;
          sel.group = g;
          sel.code = code;
          sel.texts = Translate(random_.Pick(kValues), random_, std::string(" (") + code + ")");
          group.push_back(std::move(sel));
        }
        p.groups.push_back(std::move(group));
      }
    }
    series.positions.push_back(std::move(p));
  }
}

// ---- code filters -----------------------------------------------------------------------------

std::string Generator::FieldFor(const Position& p) {
  const int groups = static_cast<int>(p.groups.size());
  auto codesOf = [&](int g) {
    std::string all;
    for (const Selection& sel : p.groups[static_cast<std::size_t>(g - 1)]) all.push_back(sel.code);
    return random_.Sample(all, random_.Between(1, std::min<int>(3, static_cast<int>(all.size()))));
  };
  const int r = random_.Below(100);
  if (p.kind == 'M') {
    const std::string signs = CombinedSigns(p.flags);
    if (r < 40) {
      // Every combination that holds a chosen flag.
      const char flag =
          p.flags[static_cast<std::size_t>(random_.Below(static_cast<int>(p.flags.size())))];
      const int bit = 1 << static_cast<int>(kFlagSigns.find(flag));
      std::string field;
      for (char sign : signs) {
        if (static_cast<int>(kSignAlphabet.find(sign)) & bit) field.push_back(sign);
      }
      return field;
    }
    if (r < 60) return "0:0";
    if (r < 85) return random_.Sample(signs, random_.Between(1, 4));
    return "*";
  }
  if (groups == 1) {
    if (r < 55) return codesOf(1);
    if (r < 70) return "1:" + codesOf(1);
    if (r < 80) return "*";
    if (r < 90) return "0:*";
    return {};
  }
  const int g = random_.Between(1, groups);
  if (r < 40) return std::to_string(g) + ":" + codesOf(g);
  if (r < 55) return "1,2:*";
  if (r < 70) return "1.." + std::to_string(groups) + ":*";
  if (r < 80) return "1.." + std::to_string(groups) + ":" + std::string(1, p.groups[0][0].code);
  if (r < 90) return "*";
  return "0:*";
}

// Joins the fields as the editor writes them (sixteen fields) or, for older rows, up to the
// last restricted position; drops restrictions from the end until the text fits the column.
std::string JoinFilter(std::vector<std::string> fields, bool full, int width) {
  auto join = [&] {
    std::size_t last = fields.size();
    if (!full) {
      while (last > 0 && fields[last - 1].empty()) --last;
    }
    std::string out;
    for (std::size_t i = 0; i < last; ++i) {
      if (i > 0) out.push_back(';');
      out += fields[i];
    }
    return out;
  };
  std::string out = join();
  for (std::size_t k = fields.size(); static_cast<int>(out.size()) > width && k > 0; --k) {
    fields[k - 1].clear();
    out = join();
  }
  bool any = false;
  for (const std::string& f : fields) any = any || !f.empty();
  return any ? out : std::string();
}

std::string Generator::Filter(const Series& series, const std::vector<int>& positions, int width) {
  std::vector<std::string> fields(16);
  for (int k : positions) {
    if (random_.Chance(70)) {
      fields[static_cast<std::size_t>(k - 1)] =
          FieldFor(series.positions[static_cast<std::size_t>(k - 1)]);
    }
  }
  return JoinFilter(std::move(fields), random_.Chance(80), width);
}

// A part filter of a series worth pricing: the first item number's parts name one code of every
// dependent position, up to three at two of them; the others accept any code. A broad part (kAsk,
// kRefuse) names so many codes that its series asks before generating, or refuses to.
std::string Generator::PriceableFilter(const Series& series, const ItemNumber& number, bool first,
                                       int width, Breadth breadth) {
  std::vector<std::string> fields(16);
  std::int64_t product = 1;
  const std::size_t wide =
      number.dependsOn.empty()
          ? 0
          : static_cast<std::size_t>(random_.Below(static_cast<int>(number.dependsOn.size())));
  for (std::size_t i = 0; i < number.dependsOn.size(); ++i) {
    const int k = number.dependsOn[i];
    if (!first) {
      fields[static_cast<std::size_t>(k - 1)] = "*";
      continue;
    }
    std::string codes;
    for (const auto& group : series.positions[static_cast<std::size_t>(k - 1)].groups)
      for (const Selection& sel : group)
        if (sel.code != 'X' && codes.find(sel.code) == std::string::npos) codes.push_back(sel.code);
    if (codes.empty()) codes = "0";
    if (breadth != Breadth::kNarrow) {
      // Every code, or as many as keep the part's products at most 9,000.
      const auto limit = static_cast<std::size_t>(9000 / product);
      const std::size_t take = breadth == Breadth::kRefuse
                                   ? codes.size()
                                   : std::max<std::size_t>(1, std::min(codes.size(), limit));
      product *= static_cast<std::int64_t>(take);
      fields[static_cast<std::size_t>(k - 1)] = codes.substr(0, take);
      continue;
    }
    const bool broad = i == wide || i + 1 == wide;
    const int take = broad ? std::min<int>(3, static_cast<int>(codes.size())) : 1;
    fields[static_cast<std::size_t>(k - 1)] = random_.Sample(codes, random_.Between(1, take));
  }
  return JoinFilter(std::move(fields), true, width);
}

// A filter over the product code of another series (the pump an accessory fits, or the
// accessory fitted to a pump): its two series letters and one restricted position.
std::string Generator::ForeignFilter(const Series& other, int width) {
  std::vector<std::string> fields(16);
  fields[0] = other.code.substr(0, 1);
  fields[1] = other.code.substr(1, 1);
  const int k = random_.Between(3, static_cast<int>(other.positions.size()));
  fields[static_cast<std::size_t>(k - 1)] =
      FieldFor(other.positions[static_cast<std::size_t>(k - 1)]);
  return JoinFilter(std::move(fields), true, width);
}

// Bit k - 1 for every position k whose field is not empty, as the dependency masks store it.
std::int64_t MaskOf(const std::string& filter) {
  std::int64_t mask = 0;
  int k = 1;
  std::size_t start = 0;
  while (k <= 16 && start <= filter.size()) {
    const std::size_t end = std::min(filter.find(';', start), filter.size());
    if (end > start) mask |= std::int64_t{1} << (k - 1);
    start = end + 1;
    ++k;
  }
  return mask;
}

// ---- writing a series -------------------------------------------------------------------------

std::string CentreDisplayName(const std::string& centre, bool accessory) {
  if (centre == "HXA") return "ORV PUMP CENTER GmbH";
  return accessory ? centre + "-ACCESSORIES" : centre;
}

void Generator::WriteHeaders(const Series& s) {
  TableOut& header = Shared(TableKind::kKVTHeader);
  TableOut& headerLang = Shared(TableKind::kLangKVTHeader);
  auto add = [&](int position, int group, char kind, const LangTexts& texts) {
    const std::string key = s.code + Pad(position, 2) + Pad(group, 2);
    RowBuilder row = header.NewRow();
    row.Set("PROCENTR", Text(s.centre))
        .Set("PUMPSERIE", Text(s.code))
        .Set("CODEPOS", Int(position))
        .Set("SELGROUP", Int(group))
        .Set("SINGLESEL", Text(std::string(1, kind)))
        .Set("SECTHEADER", Text(key));
    Versions(row);
    header.Add(row.Take());
    AddLanguageRow(headerLang, s.centre, s.code, key, texts);
  };
  std::vector<LangTexts> captions;
  for (const Position& p : s.positions) {
    LangTexts caption;
    if (p.number == 1) {
      caption = Translate(kCentreHeader, random_);
      add(1, 1, 'Z', caption);
    } else if (p.number == 2) {
      caption = Translate(s.accessory ? kAccessoryHeader : kSeriesHeader, random_);
      add(2, 1, 'Z', caption);
    } else {
      caption = Translate(p.caption, random_);
      add(p.number, 0, p.kind, caption);
      const int groups = static_cast<int>(p.groups.size());
      for (int g = 1; g <= groups; ++g) {
        add(p.number, g, p.kind,
            groups == 1
                ? caption
                : Translate(p.caption, random_, {}, &kGroupNames[static_cast<std::size_t>(g - 1)]));
      }
    }
    captions.push_back(caption);
  }
  if (options_.old) return;
  TableOut& description = Shared(TableKind::kKVTHeaderDescription);
  TableOut& descriptionLang = Shared(TableKind::kLangKVTHeaderDescription);
  for (const Position& p : s.positions) {
    const std::string key = s.code + Pad(p.number, 2);
    RowBuilder row = description.NewRow();
    row.Set("PROCENTR", Text(s.centre))
        .Set("PUMPSERIE", Text(s.code))
        .Set("CODEPOS", Int(p.number))
        .Set("SINGLESEL", Text(std::string(1, p.kind)))
        // As the editor stores it: more than one header row (beyond the series letters every
        // position has its own header and at least one group header).
        .Set("HASGROUPS", Bool(p.number > 2))
        .Set("SECTHEADER", Text(key));
    Versions(row);
    description.Add(row.Take());
    AddLanguageRow(descriptionLang, s.centre, s.code, key,
                   captions[static_cast<std::size_t>(p.number - 1)]);
  }
}

void Generator::WriteSelections(const Series& s, SeriesInfo& info) {
  const TableTemplate& selT = storage::GetTableTemplate(TableKind::kKVTSelection);
  const TableTemplate& langT = storage::GetTableTemplate(TableKind::kLangKVTSelection);
  TableOut sel(storage::MakeDBNameSel(s.centre, s.code), TableKind::kKVTSelection, selT.fields,
               selT.indexes, options_);
  TableOut lang(storage::MakeDBNameSelLang(s.centre, s.code), TableKind::kLangKVTSelection,
                langT.fields, langT.indexes, options_);
  LangTexts seriesName = Translate(s.family, random_, " " + s.code);
  for (const Position& p : s.positions) {
    for (const auto& group : p.groups) {
      int order = 0;
      for (const Selection& selection : group) {
        const std::string key =
            s.code + Pad(p.number, 2) + Pad(selection.group, 2) + selection.code;
        RowBuilder row = sel.NewRow();
        row.Set("PROCENTR", Text(s.centre))
            .Set("PUMPSERIE", Text(s.code))
            .Set("CODEPOS", Int(p.number))
            .Set("SELGROUP", Int(selection.group))
            .Set("IMPORTORDER", Int(++order))
            .Set("CODE", Text(std::string(1, selection.code)))
            .Set("SELTEXT", Text(key))
            .Set("MULSELVAL", Text(selection.mulSelVal))
            .Set("FORCEDMULSELVAL", Int(selection.forced));
        Versions(row);
        sel.Add(row.Take());
        LangTexts texts = selection.texts;
        if (p.number == 1) texts = SameInAll(CentreDisplayName(s.centre, s.accessory));
        if (p.number == 2) texts = seriesName;
        AddLanguageRow(lang, s.centre, s.code, key, texts);
      }
    }
  }
  Finish(sel);
  info.selections = static_cast<int>(summary_.tables.back().rowCount);
  Finish(lang);

  AddLanguageRow(Shared(TableKind::kLangKVTMain), s.centre, s.code, s.centre + s.code, seriesName);
}

void Generator::WriteItems(const Series& s, SeriesInfo& info) {
  const int positions = static_cast<int>(s.positions.size());
  const int rows = RowsPerTable(options_);
  // Parts and prices are the bulk of a series; the other kinds come in smaller numbers.
  const std::array<int, kCategories> rowCounts = {rows,
                                                  std::max(1, rows / 2),
                                                  rows,
                                                  std::max(1, rows / 3),
                                                  std::max(1, rows / 3),
                                                  std::max(1, rows / 3)};
  const std::array<std::pair<int, int>, kCategories> numberCounts = {
      {{3, 6}, {2, 4}, {2, 5}, {2, 3}, {1, 3}, {1, 3}}};
  const std::array<TableKind, kCategories> plainKinds = {
      TableKind::kKVTPart,    TableKind::kKVTDoc,  TableKind::kKVTPrice,
      TableKind::kKVTComment, TableKind::kKVTNote, TableKind::kKVTInfo};
  const std::array<TableKind, kCategories> xKinds = {TableKind::kKVTPartX,  TableKind::kKVTDocX,
                                                     TableKind::kKVTPriceX, TableKind::kKVTCommentX,
                                                     TableKind::kKVTNoteX,  TableKind::kKVTInfoX};
  const std::array<TableKind, kCategories> langKinds = {
      TableKind::kLangKVTPart,    TableKind::kLangKVTDoc,  TableKind::kLangKVTPrice,
      TableKind::kLangKVTComment, TableKind::kLangKVTNote, TableKind::kLangKVTInfo};
  const std::array<const char*, kCategories> textFields = {"SPECIAL", "DESCR", "DESCRIPTION",
                                                           "NAME",    "NAME",  "NAME"};
  const std::vector<std::string> currencies = {"EUR", "SEK", "USD"};

  // Accessories that list this pump series, for its ACCECODES filters.
  std::vector<const Series*> accessories;
  for (const Series& other : series_) {
    if (other.accessory &&
        std::find(other.validFor.begin(), other.validFor.end(), s.code) != other.validFor.end()) {
      accessories.push_back(&other);
    }
  }
  std::vector<const Series*> pumps;
  for (const std::string& code : s.validFor) {
    if (const Series* pump = FindSeries(code)) pumps.push_back(pump);
  }

  TableOut& prodInfo = Shared(TableKind::kKVTProdInfo);
  TableOut& prodInfoLang = Shared(TableKind::kLangKVTProdInfo);

  for (int c = 1; c <= kCategories; ++c) {
    const auto ci = static_cast<std::size_t>(c - 1);
    // Item numbers of the category with the positions their filters depend on.
    std::vector<ItemNumber> numbers;
    {
      std::set<int> chosen;
      const int count = random_.Between(numberCounts[ci].first, numberCounts[ci].second);
      while (static_cast<int>(chosen.size()) < count) {
        chosen.insert(random_.Chance(60) ? random_.Between(1, 6) : random_.Between(1, 25));
      }
      for (int number : chosen) {
        ItemNumber n;
        n.category = c;
        n.number = number;
        std::set<int> on;
        const int dependent = random_.Between(1, std::min(4, positions - 2));
        while (static_cast<int>(on.size()) < dependent) on.insert(random_.Between(3, positions));
        n.dependsOn.assign(on.begin(), on.end());
        if (options_.priceable && c == storage::kCategoryPart && chosen.begin() != chosen.end() &&
            number == *chosen.begin()) {
          n.dependsOn.clear();
          for (int k = 3; k <= positions; ++k) n.dependsOn.push_back(k);
        }
        n.pumpDependent = !pumps.empty() && random_.Chance(40);
        n.accDependent = !accessories.empty() && random_.Chance(30);
        numbers.push_back(std::move(n));
      }
    }

    struct Item {
      const ItemNumber* number;
      bool x900;
      RowBuilder row;
      std::string codes, pumpCodes, acceCodes;
    };
    const TableTemplate& plainT = storage::GetTableTemplate(plainKinds[ci]);
    const TableTemplate& xT = storage::GetTableTemplate(xKinds[ci]);
    int plainRows = rowCounts[ci];
    if (c == storage::kCategoryInfo && random_.Chance(20)) plainRows = 0;
    const int xRows = plainRows > 0 && random_.Chance(50) ? std::max(1, plainRows / 4) : 0;

    auto width = [&](const char* field) { return plainT.fields.Find(field)->size; };
    std::vector<Item> items;
    for (int x = 0; x < 2; ++x) {
      const int count = x == 0 ? plainRows : xRows;
      std::vector<const ItemNumber*> picks;
      for (int i = 0; i < count; ++i) {
        picks.push_back(
            &numbers[static_cast<std::size_t>(random_.Below(static_cast<int>(numbers.size())))]);
      }
      // A priceable series always has parts of the item number every product is built from.
      if (options_.priceable && c == storage::kCategoryPart && x == 0 && !picks.empty())
        picks.front() = &numbers.front();
      std::stable_sort(picks.begin(), picks.end(), [](const ItemNumber* a, const ItemNumber* b) {
        return a->number < b->number;
      });
      for (const ItemNumber* number : picks) {
        Item item{number, x == 1, RowBuilder(x == 0 ? plainT.fields : xT.fields), {}, {}, {}};
        if (options_.priceable && c == storage::kCategoryPart) {
          // The second series refuses and the fourth asks, through the first part of each.
          const auto index = &s - series_.data();
          Breadth breadth = Breadth::kNarrow;
          if (x == 0 && items.empty() && index == 1) breadth = Breadth::kRefuse;
          if (x == 0 && items.empty() && index == 3) breadth = Breadth::kAsk;
          item.codes =
              PriceableFilter(s, *number, number == &numbers.front(), width("CODES"), breadth);
        } else {
          item.codes = Filter(s, number->dependsOn, width("CODES"));
        }
        if (number->pumpDependent && random_.Chance(70)) {
          item.pumpCodes = ForeignFilter(
              *pumps[static_cast<std::size_t>(random_.Below(static_cast<int>(pumps.size())))],
              width("PUMPCODES"));
        }
        if (number->accDependent && random_.Chance(70)) {
          item.acceCodes = ForeignFilter(*accessories[static_cast<std::size_t>(
                                             random_.Below(static_cast<int>(accessories.size())))],
                                         width("ACCECODES"));
        }
        items.push_back(std::move(item));
      }
    }

    // Rows are numbered through the plain and the X table together, as the series is saved
    // from one memory table; the numbering gives SORTORDER and the text keys.
    TableOut plain(storage::MakeDBNameItem(s.centre, s.code, c, false), plainKinds[ci],
                   plainT.fields, plainT.indexes, options_);
    TableOut xTable(storage::MakeDBNameItem(s.centre, s.code, c, true), xKinds[ci], xT.fields,
                    xT.indexes, options_);
    TableOut& lang = Shared(langKinds[ci]);
    const auto& texts = kItemTexts[ci];
    const auto index = static_cast<std::size_t>(&s - series_.data());
    // The series whose prices clash: its first two price rows count for every product, in two
    // currencies, so that no product of it prices as valid whatever the other rows admit.
    const bool clash = options_.priceable && c == storage::kCategoryPrice && index == 2;
    int sequence = 0;
    for (Item& item : items) {
      ++sequence;
      const bool clashRow = clash && !item.x900 && sequence <= 2;
      if (clashRow) item.codes.clear();
      const ItemNumber& n = *item.number;
      RowBuilder& row = item.row;
      row.Set("PROCENTR", Text(s.centre))
          .Set("PUMPSERIE", Text(s.code))
          .Set("SORTORDER", Text(Pad(c, 2) + Pad(n.number, 2) + Pad(sequence, 5)))
          .Set("PUMPCODES", Text(item.pumpCodes))
          .Set("ACCECODES", Text(item.acceCodes))
          .Set("CODES", Text(item.codes));
      Versions(row);
      const Phrase& phrase = random_.Pick(texts);
      // Comments, notes and info are all text; a part or price sometimes has none.
      const bool hasText = c >= storage::kCategoryComment ? !random_.Chance(3) : random_.Chance(85);
      std::string key;
      if (hasText) {
        key = s.centre + s.code + Pad(sequence, 4);
        const std::string suffix = c <= storage::kCategoryPrice
                                       ? " " + std::to_string(random_.Between(10, 999))
                                       : std::string();
        const LangTexts itemTexts = Translate(phrase, random_, suffix);
        AddLanguageRow(lang, s.centre, s.code, key, itemTexts);
      }
      row.Set(textFields[ci], Text(key));
      switch (c) {
        case storage::kCategoryPart:
          row.Set("PARTTYPE", Int(n.number))
              .Set("NAME", Text("9" + Pad(random_.Between(0, 9999999), 7)))
              .Set("DESCRIPTION", Text(phrase.uk))
              .Set("CLASS", Text(random_.Chance(85) ? std::string(1, "ABCD"[random_.Below(4)])
                                                    : std::string()))
              .Set("SIGN", Text(random_.Chance(50) ? std::to_string(random_.Between(1, 4))
                                                   : std::string()));
          break;
        case storage::kCategoryDocument: {
          const bool fromParts = random_.Chance(20);
          row.Set("FROMPARTS", Bool(fromParts))
              .Set("PARTNAME",
                   Text(fromParts ? "9" + Pad(random_.Between(0, 9999999), 7) : std::string()))
              .Set("NAME", Text("DS-" + Pad(random_.Between(0, 999999), 6)));
          break;
        }
        case storage::kCategoryPrice: {
          std::string amount;
          const int kind = random_.Below(100);
          if (kind < 55) {
            amount =
                std::to_string(random_.Between(1, 20000)) + "," + Pad(random_.Below(20) * 5, 2);
          } else if (kind < 88) {
            amount = std::to_string(random_.Between(1, 5000));
          } else if (kind < 95) {
            amount = "";  // read as 0
          } else {
            amount = "99999";  // price on request: left alone by price updates
          }
          const std::vector<int> discounts = {0, 10, 15, 25};
          std::string currency;
          if (options_.priceable) {
            currency = currencies[index % 3];
            if (clash && !(clashRow && sequence == 1)) currency = currencies[0];
          } else {
            currency = random_.Chance(90) ? currencies[static_cast<std::size_t>(n.number % 3)]
                                          : random_.Pick(currencies);
          }
          std::string discount;
          if (random_.Chance(60)) discount = std::to_string(random_.Pick(discounts));
          // Items of one product that disagree on discount make it invalid, so a series worth
          // pricing has one discount. It is drawn all the same: skipping the draws would shift
          // every later row of the database.
          if (options_.priceable && !discount.empty())
            discount = std::to_string(discounts[index % discounts.size()]);
          row.Set("PARTTYPE", Int(n.number))
              .Set("CURRENCY", Text(currency))
              .Set("AMOUNT", Text(amount))
              .Set("DISCOUNT", Text(discount))
              .Set("PERCENT", Int(random_.Chance(20) ? random_.Between(1, 15) : 0))
              .Set("PERCENTNAME", Text(random_.Chance(15) ? "Freight" : ""));
          break;
        }
        default:
          break;
      }
      (item.x900 ? xTable : plain).Add(row.Take());
    }

    // The item numbers, with the dependency masks the editor stores (some rows from before the
    // masks were kept, to be computed when loaded).
    const std::array<const char*, 3> maskFields = {"DepPoses", "DepPosesProd", "DepPosesAcc"};
    for (const ItemNumber& n : numbers) {
      std::array<std::int64_t, 3> masks{};
      for (const Item& item : items) {
        if (item.number != &n) continue;
        masks[0] |= MaskOf(item.codes);
        masks[1] |= MaskOf(item.pumpCodes);
        masks[2] |= MaskOf(item.acceCodes);
      }
      const bool stored = random_.Chance(75);
      const std::string key = s.centre + s.code + Pad(c, 2) + Pad(n.number, 2);
      const char* required[] = {"Y", "Y", "X", "N", "N"};
      // In a priceable series only the first part item number is required: the parts of the
      // others accept every code and would add nothing but duplicate filter texts.
      auto requiredOf = [&](const ItemNumber& number, int category) -> const char* {
        if (&number == &numbers.front()) return "Y";
        if (options_.priceable && category == storage::kCategoryPart) return "N";
        return required[random_.Below(5)];
      };
      RowBuilder row = prodInfo.NewRow();
      row.Set("PROCENTR", Text(s.centre))
          .Set("PUMPSERIE", Text(s.code))
          .Set("CATEGORY", Int(c))
          .Set("PNO", Int(n.number))
          .Set("PNONAME", Text(key))
          .Set("REQUIRED", Text(requiredOf(n, c)))
          .Set("CURRENCY", Text(c == storage::kCategoryPrice
                                    ? currencies[static_cast<std::size_t>(n.number % 3)]
                                    : std::string()))
          .Set("MESSAGE", Text(random_.Chance(20) ? "Please choose one item of " +
                                                        std::string(kCategoryNames[ci].uk)
                                                  : std::string()))
          .Set("FILE1", Text(c == storage::kCategoryDocument
                                 ? "DS" + Pad(random_.Between(0, 9999), 4) + ".PDF"
                                 : std::string()));
      for (std::size_t m = 0; m < maskFields.size(); ++m) {
        row.Set(maskFields[m], Int(stored ? masks[m] : 0));
      }
      Versions(row);
      prodInfo.Add(row.Take());
      AddLanguageRow(prodInfoLang, s.centre, s.code, key,
                     Translate(kCategoryNames[ci], random_, " " + std::to_string(n.number)));
      ++info.itemNumbers;
    }
    for (const Item& item : items) {
      info.pumpDependent = info.pumpDependent || !item.pumpCodes.empty();
      info.accDependent = info.accDependent || !item.acceCodes.empty();
    }

    // A table without rows is not kept: its name field stays empty.
    const std::size_t plainIndex = 2 + 2 * ci;
    if (plainRows > 0) {
      info.recordedNames[plainIndex] = storage::MakeDBNameItem(s.centre, s.code, c, false);
      info.items[ci] = plainRows;
      Finish(plain);
    }
    if (xRows > 0) {
      info.recordedNames[plainIndex + 1] = storage::MakeDBNameItem(s.centre, s.code, c, true);
      info.itemsX[ci] = xRows;
      Finish(xTable);
    }
  }
}

void Generator::WriteDefaults(const Series& s, SeriesInfo& info) {
  auto fill = [&](TableOut& table, bool factory) {
    RowBuilder row = table.NewRow();
    std::string code;
    for (int k = 1; k <= 16; ++k) {
      std::string sign;
      int group = 0;
      bool lock = false;
      if (k <= static_cast<int>(s.positions.size())) {
        const Position& p = s.positions[static_cast<std::size_t>(k - 1)];
        group = k <= 2 ? 1 : random_.Between(1, static_cast<int>(p.groups.size()));
        const auto& choices = p.groups[static_cast<std::size_t>(group - 1)];
        if (p.kind == 'M') {
          const std::string signs = CombinedSigns(p.flags);
          sign = std::string(
              1,
              factory
                  ? '0'
                  : signs[static_cast<std::size_t>(random_.Below(static_cast<int>(signs.size())))]);
        } else {
          sign = std::string(
              1, choices[static_cast<std::size_t>(random_.Below(static_cast<int>(choices.size())))]
                     .code);
        }
        lock = k <= 2 || random_.Chance(20);
        code += sign;
      }
      row.Set(storage::ColumnNameForPosition("CODE", k), Text(sign))
          .Set(storage::ColumnNameForPosition("GROUP", k), Int(group))
          .Set(storage::ColumnNameForPosition("LOCK", k), Bool(lock));
    }
    Versions(row);
    table.Add(row.Take());
    return code;
  };
  info.factoryDefault = fill(Shared(TableKind::kFactDefault), true);
  if (random_.Chance(50)) fill(Shared(TableKind::kUserDefault), false);
}

void Generator::WriteSeries(const Series& s, SeriesInfo& info) {
  info.centre = s.centre;
  info.series = s.code;
  info.accessory = s.accessory;
  for (std::size_t i = 0; i < s.validFor.size(); ++i) {
    info.accValidFor += (i > 0 ? "," : "") + s.validFor[i];
  }
  info.selection1 = s.selection1;
  info.selection2 = s.selection2;
  for (const Position& p : s.positions) {
    info.kinds.push_back(p.kind);
    info.groups.push_back(static_cast<int>(p.groups.size()));
  }
  info.recordedNames[0] = storage::MakeDBNameSel(s.centre, s.code);
  info.recordedNames[1] = storage::MakeDBNameSelLang(s.centre, s.code);
  WriteHeaders(s);
  WriteSelections(s, info);
  WriteItems(s, info);
  WriteDefaults(s, info);
}

void Generator::WriteMain() {
  TableOut& main = Shared(TableKind::kKVTMain);
  const auto& kinds = storage::PerSeriesTableKinds();
  int position = 0;
  for (SeriesInfo& info : summary_.series) {
    ++position;
    info.importOrder = (info.accessory ? 20000 : 10000) + position;
    RowBuilder row = main.NewRow();
    row.Set("PUMPSERIE", Text(info.series))
        .Set("IMPORTORDER", Int(info.importOrder))
        .Set("PROCENTR", Text(info.centre))
        .Set("PUMPTEXT", Text(info.centre + info.series))
        .Set("SELECTION1", Int(info.selection1))
        .Set("SELECTION2", Int(info.selection2))
        .Set("PUMPNAMEPOS", Int(3))
        .Set("ISACC", Bool(info.accessory))
        .Set("ACCVALIDFOR", Text(info.accValidFor))
        .Set("ISPUMPDEPENDENT", Bool(info.pumpDependent))
        .Set("ISACCDEPENDENT", Bool(info.accDependent));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      row.Set(storage::GetTableTemplate(kinds[i]).nameField, Text(info.recordedNames[i]));
    }
    Versions(row);
    main.Add(row.Take());
  }
}

void Generator::WriteExtras() {
  const db::FieldDefList fields = ExtraLanguageFields();
  db::IndexDefList key;
  key.Add("", "ProdCentr;ProdSerie;KeyWord", true, true);
  struct Extra {
    const char* name;
    bool files;
    bool anyCentre;  // deleting a series removes its rows under every centre
  };
  for (const Extra& extra : {Extra{"LangKVT", false, true}, Extra{"LangKVTFiles", true, true},
                             Extra{"LangKVTInfoExtra", false, false}}) {
    TableOut table(extra.name, std::nullopt, fields, key, options_);
    for (const Series& s : series_) {
      const std::string keyWord = std::string(extra.files ? "FILE" : "TEXT") + s.code;
      AddLanguageRow(table, s.centre, s.code, keyWord,
                     extra.files ? SameInAll("DS_" + s.code + ".PDF")
                                 : Translate(s.family, random_, " " + s.code));
    }
    if (extra.anyCentre && !series_.empty() && summary_.centres.size() > 1) {
      const Series& s = series_.front();
      const std::string other =
          s.centre == summary_.centres[0] ? summary_.centres[1] : summary_.centres[0];
      AddLanguageRow(table, other, s.code, "OLD" + s.code, SameInAll("Old " + s.code));
    }
    Finish(table);
  }
}

void Generator::WriteLanguageFile() {
  const fs::path dir = options_.languageDir.empty() ? dir_ : options_.languageDir;
  fs::create_directories(dir);
  summary_.languageFile = dir / "Languages.Lang";
  // The list as the program's first start writes it: code page 1252, CR LF.
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"UK", "English"}, {"SE", "Svenska"}, {"DE", "Deutsch"}, {"FR", "French"}, {"ES", "Espanõl"}};
  std::string content = "[Languages]\r\n";
  for (const auto& [id, description] : languages) content += id + "=" + description + "\r\n";
  const std::optional<std::string> bytes = paradox::FromUtf8(content, 1252);
  if (!bytes) throw std::logic_error("Language list not representable in code page 1252");
  std::ofstream out(summary_.languageFile, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!out) throw std::runtime_error("Cannot write " + summary_.languageFile.string());
}

Summary Generator::Run() {
  fs::create_directories(dir_);
  PlanSeries();
  for (const Series& s : series_) {
    SeriesInfo info;
    WriteSeries(s, info);
    summary_.series.push_back(std::move(info));
  }
  WriteMain();

  TableOut& rounding = Shared(TableKind::kKVTRounding);
  for (const auto& [range, decimals] :
       std::vector<std::pair<int, int>>{{0, 2}, {100, 0}, {1000, -1}, {10000, -2}}) {
    rounding.Add(rounding.NewRow().Set("Range", Int(range)).Set("Decimals", Int(decimals)).Take());
  }
  // No price database has been generated yet, but the table exists.
  Shared(TableKind::kKVTProducts);

  if (!summary_.series.empty()) {
    TableOut& user = Shared(TableKind::kUserDefault);
    RowBuilder row = user.NewRow();
    const std::string& code = summary_.orphanUserDefault;
    row.Set("CODE01", Text(code.substr(0, 1))).Set("CODE02", Text(code.substr(1, 1)));
    for (int k = 1; k <= 16; ++k) {
      row.Set(storage::ColumnNameForPosition("GROUP", k), Int(k <= 2 ? 1 : 0))
          .Set(storage::ColumnNameForPosition("LOCK", k), Bool(false));
    }
    Versions(row);
    user.Add(row.Take());
  }

  for (auto& [kind, table] : shared_) Finish(*table);
  shared_.clear();
  if (options_.extraTables) WriteExtras();
  WriteLanguageFile();
  return std::move(summary_);
}

}  // namespace

int SeriesCount(const Options& options) {
  const int scale = std::clamp(options.scale, 1, kMaxScale);
  const int count = options.series > 0 ? options.series : 8 * scale;
  return std::min(count, kMaxSeries);
}

int RowsPerTable(const Options& options) {
  const int scale = std::clamp(options.scale, 1, kMaxScale);
  return options.rowsPerTable > 0 ? options.rowsPerTable : 6 * scale;
}

const TableInfo* Summary::FindTable(std::string_view name) const {
  for (const TableInfo& t : tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const SeriesInfo* Summary::FindSeries(std::string_view code) const {
  for (const SeriesInfo& s : series) {
    if (s.series == code) return &s;
  }
  return nullptr;
}

Summary Generate(const std::filesystem::path& directory, const Options& options) {
  if (options.centres < 1 || options.centres > static_cast<int>(kDefaultCentres.size())) {
    throw std::invalid_argument("centres must be 1 to 4");
  }
  if (options.scale < 1 || options.series < 0 || options.rowsPerTable < 0) {
    throw std::invalid_argument("scale, series and rows must be positive");
  }
  if (options.scale > kMaxScale || options.rowsPerTable > kMaxRowsPerTable) {
    throw std::invalid_argument("scale must be at most " + std::to_string(kMaxScale) +
                                " and rows at most " + std::to_string(kMaxRowsPerTable));
  }
  return Generator(directory, options).Run();
}

std::vector<std::string> ExistingTables(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 3 && text::SameText(name.substr(name.size() - 3), ".db")) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sampledb
