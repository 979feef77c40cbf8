// The appointment, wait-list and multilink converters: scheduler tables into Appointment.dat with
// the resources they need, AppWaitList.dat, and multilink codes into ProcedureMacro.dat.
#include <cstdio>

#include "app/run/codetables.h"
#include "app/run/importrun.h"
#include "app/run/importrun_internal.h"
#include "engine/foundation/charcase.h"
#include "platform/rtl/dateutils.h"

namespace orvex {

using trelsa::AnsiUpperCase;

namespace {

constexpr int32_t kProviderColor = 12639424;  // pale green
constexpr int32_t kRoomColor = 15780518;      // pale blue
constexpr int32_t kNotFoundColor = 12632256;  // light grey
constexpr int32_t kBreakColor = 8421504;      // mid grey


// Picks the text colour from the background's lightness: 0 on a light background, 16777215
// otherwise.
int32_t TextColorFor(int32_t background) { return IsLightColor(background) ? 0 : 16777215; }

// Eight digits with no separators, the form the RRULE UNTIL and exception dates use; %02d
// zero-pads month and day.
std::string YearMonthDay(rtl::TDateTime value) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(value, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
  return text;
}

// Length fields are in minutes, and dividing by this gives the day fraction a TDateTime adds: 90
// minutes gives 0.0625.
constexpr double kMinutesPerDay = 1440.0;

}  // namespace

// Finds or makes the resource for a provider code in tblDest2, using Staff.dat in tblDest3 to
// decide its kind. An empty code gives 0, which the callers treat as no resource.
int32_t TImportRun::ProviderResource(const std::string& code) {
  if (code.empty()) return 0;
  IDestTable& resources = *tblDest2;
  // Set on every call, because this lookup by provider code needs this index.
  resources.SetIndexName("By Provider");
  if (resources.FindKey({code})) return resources.GetFieldInteger("Number");
  // A code that is no staff member gets one resource per run, not one per appointment.
  if (auto known = FUnknownProviderResources.find(code); known != FUnknownProviderResources.end())
    return known->second;
  // A staff member's new resource carries the code in its Provider field, so the next By Provider
  // lookup finds it. An unknown code's resource has an empty Provider, hence the map above.
  const bool staff = tblDest3->FindKey({code});
  const int32_t background = staff ? kProviderColor : kNotFoundColor;
  const std::string description =
      staff ? tblDest3->GetFieldText("First Name") + " " + tblDest3->GetFieldText("Last Name") : "PROVIDER NOT FOUND";
  resources.Append();
  resources.SetFieldText("Description", description);
  resources.SetFieldText("Short Description", code);
  resources.SetFieldText("Type", staff ? "Provider" : "Other");
  resources.SetFieldText("Provider", staff ? code : "");
  resources.SetFieldInteger("Background Color", background);
  resources.SetFieldInteger("Text Color", TextColorFor(background));
  resources.SetFieldText("User Code", "");
  const rtl::TDateTime now = Now();
  resources.SetFieldDateTime("Date Modified", now);
  resources.SetFieldDateTime("Date Created", now);
  resources.Post();
  // The number is read from the record just posted and returned to the caller.
  const int32_t number = resources.GetFieldInteger("Number");
  if (!staff) FUnknownProviderResources[code] = number;
  return number;
}

// Searches the resource table by Short Description from the first record, so any resource whose
// short description equals the code is reused, whatever its type.
int32_t TImportRun::RoomResource(const std::string& code) {
  if (code.empty()) return 0;
  IDestTable& resources = *tblDest2;
  resources.First();
  if (resources.Locate("Short Description", code, true)) return resources.GetFieldInteger("Number");
  // Otherwise the room table decides. A room found gives a Room resource with the room's
  // description, user code and creation date; a missing room gives an Other resource marked not
  // found.
  const bool room = tblADTSource6.FindKey({ads::TAdsValue(code)});
  const int32_t background = room ? kRoomColor : kNotFoundColor;
  resources.Append();
  resources.SetFieldText("Description", room ? Text(tblADTSource6, "Description") : "\"" + code + "\" NOT FOUND");
  resources.SetFieldText("Short Description", code);
  resources.SetFieldText("Type", room ? "Room" : "Other");
  resources.SetFieldText("Provider", "");
  resources.SetFieldInteger("Background Color", background);
  resources.SetFieldText("User Code", room ? Text(tblADTSource6, "User Code") : "");
  const rtl::TDateTime now = Now();
  resources.SetFieldDateTime("Date Modified", now);
  if (room)
    resources.SetFieldValue("Date Created", ToDestValue(tblADTSource6.FieldByName("Date Created").Value()));
  else
    resources.SetFieldDateTime("Date Created", now);
  resources.SetFieldInteger("Text Color", TextColorFor(background));
  resources.Post();
  return resources.GetFieldInteger("Number");
}

// Writes a background colour into the current destination record and returns the reason text. That
// is the reason's description when the reason table has the code, or else the code itself with the
// not-found colour.
std::string TImportRun::AppointmentColor(const std::string& reasonCode) {
  if (tblADTSource7.FindKey({ads::TAdsValue(reasonCode)})) {
    tblDest1->SetFieldValue("Background Color",
                            ToDestValue(tblADTSource7.FieldByName("Default Appointment Color").Value()));
    return Text(tblADTSource7, "Description");
  }
  tblDest1->SetFieldInteger("Background Color", kNotFoundColor);
  return reasonCode;
}

// Builds the recurrence text from the series row's unit, day and skips. It uses FStart and
// FMaxTime from ImportAppointmentTables and the current tblADTSource3 row, and may move FMaxTime.
std::string TImportRun::RecurrenceRule(const std::string& unitText, const std::string& dayText, int64_t skips) {
  const std::string unit = AnsiUpperCase(unitText);
  const std::string day = AnsiUpperCase(dayText);
  // An empty unit, or one not found in the list, gives an empty rule, and the appointment is
  // written without recurrence.
  if (unit.empty() || std::string("DAILY.WEEKLY.MONTHLY.YEARLY").find(unit) == std::string::npos) return {};
  std::string rule = "RRULE:FREQ=" + unit;
  // Skips of 0 or 1 mean every period; 3 gives ";INTERVAL=3".
  if (skips > 1) rule += ";INTERVAL=" + std::to_string(skips);
  int maxYear = 0, maxMonth = 0, maxDay = 0;
  rtl::DecodeDate(FMaxTime, maxYear, maxMonth, maxDay);
  // A last date in year 9999 marks an open series: no UNTIL is written, and the stored end moves
  // to a century after the start.
  if (maxYear == 9999) {
    int startYear = 0, startMonth = 0, startDay = 0;
    rtl::DecodeDate(FStart, startYear, startMonth, startDay);
    // An open series: a century ahead stands for no end; 29 February falls back to the 28th.
    rtl::TDateTime capped = 0;
    if (!rtl::TryEncodeDate(startYear + 100, maxMonth, maxDay, capped))
      capped = rtl::EncodeDate(startYear + 100, maxMonth, 28);
    FMaxTime = capped;
  } else {
    rule += ";UNTIL=" + YearMonthDay(FMaxTime) + "T000000";
  }
  if (unit == "WEEKLY" && !day.empty()) {
    rule += ";BYDAY=";
    // Day holds two-letter codes run together: "MOWEFR" gives "BYDAY=MO,WE,FR". An odd last
    // character is dropped.
    for (size_t i = 0; i + 1 < day.size(); i += 2) {
      if (i > 0) rule += ",";
      rule += day.substr(i, 2);
    }
  }
  // For monthly series, a day text starting with Y carries its next three characters as the BYDAY
  // value: "Y2TU" gives "BYDAY=2TU".
  if (unit == "MONTHLY" && !day.empty() && day[0] == 'Y') rule += ";BYDAY=" + day.substr(1, 3);
  const ads::TAdsValue id = tblADTSource3.FieldByName("ID").Value();
  // Exceptions come from tblADTSource4, positioned by the series ID. The walk goes on while the
  // Recurring Number still equals that ID.
  if (tblADTSource4.FindKey({id})) {
    bool first = true;
    while (!tblADTSource4.GetEof() && tblADTSource4.FieldByName("Recurring Number").Value() == id) {
      const std::string date = YearMonthDay(tblADTSource4.FieldByName("Date").AsDateTime());
      rule += first ? ";EXDATES:" : ",";
      // Each excluded date becomes a whole-day range from 000000 to 235959.
      rule += date + "T000000/" + date + "T235959";
      first = false;
      tblADTSource4.Next();
    }
  }
  return rule;
}

// Fills the appended record from the run values (FStart, FEnd, FMinTime, FMaxTime, FResource,
// FRecurrence) and the source row. Templates use Description and Reason and get no patient, phone,
// note or user code.
void TImportRun::CopyAppointment(ads::TAdsDataSet& source, bool templates) {
  IDestTable& dest = *tblDest1;
  dest.SetFieldText("Name", Text(source, templates ? "Description" : "Name"));
  if (!templates) {
    dest.SetFieldText("Patient Code", RepairPatientCode(Text(source, "Chart Number")));
    dest.SetFieldText("Phone", FixPhone(Text(source, "Phone")));
    dest.SetFieldText("Note", Text(source, "Note"));
  }
  dest.SetFieldDateTime("Start Date", FStart);
  dest.SetFieldDateTime("End Date", FEnd);
  // Each written appointment gets a new key, so the provider and room copies of one source row are
  // distinct records.
  dest.SetFieldText("Key", NewGuid());
  dest.SetFieldInteger("Resource", FResource);
  dest.SetFieldText("Recurrency", FRecurrence);
  dest.SetFieldDateTime("Max Time", FMaxTime);
  dest.SetFieldDateTime("Min Time", FMinTime);
  dest.SetFieldBoolean("Private", false);
  dest.SetFieldText("Status", "Scheduled");
  dest.SetFieldText("Send Reminder", "No reminder");
  dest.SetFieldBoolean("Reminder Sent", false);
  dest.SetFieldText("Reason for Visit",
                    FReasonTableExists ? AppointmentColor(Text(source, templates ? "Reason" : "Reason Code")) : "");
  const bool isBreak = Flag(source, "Is Break");
  ads::TAdsField& color = source.FieldByName("Color");
  int32_t background = 0;
  // A null source colour falls back by kind: the break colour first, then the provider colour when
  // a provider is set, else the room colour.
  if (color.IsNull())
    background = isBreak ? kBreakColor : !Text(source, "Provider").empty() ? kProviderColor : kRoomColor;
  else
    background = static_cast<int32_t>(color.AsInteger());
  dest.SetFieldInteger("Background Color", background);
  dest.SetFieldInteger("Text Color", TextColorFor(background));
  // Breaks and templates become background entries; only breaks forbid overlap.
  dest.SetFieldBoolean("Background", isBreak || templates);
  dest.SetFieldBoolean("Allow Overlap", !isBreak);
  if (!templates) dest.SetFieldText("User Code", Text(source, "User Code"));
  dest.SetFieldValue("Date Created", ToDestValue(source.FieldByName("Date Created").Value()));
  dest.SetFieldValue("Date Modified", ToDestValue(source.FieldByName("Date Modified").Value()));
}

// One source row can give two appointments, one on its provider's resource and one on its room's.
// A resource of 0, from an empty code, writes nothing.
void TImportRun::WriteAppointments(ads::TAdsTable& source, bool templates) {
  auto writeOn = [&](int32_t resource) {
    if (resource <= 0) return;
    FResource = resource;
    tblDest1->Append();
    try {
      CopyAppointment(source, templates);
      tblDest1->Post();
    } catch (...) {
      // The half-filled record is cancelled before the exception leaves. No handler stands between
      // here and StartImport, which then ends the run.
      tblDest1->Cancel();
      throw;
    }
  };
  writeOn(ProviderResource(Text(source, "Provider")));
  writeOn(RoomResource(Text(source, "Resource")));
}

// Singles come first, then series, on one progress bar sized for both. Time fields hold only a day
// fraction that adds to the date serial: a 0.375 start plus a 30-minute length ends at about
// 0.3958.
void TImportRun::ImportAppointmentTables(ads::TAdsTable& singles, ads::TAdsTable& recurring, bool templates) {
  FView.SetFileParts(static_cast<int>(singles.GetRecordCount() + recurring.GetRecordCount()));
  FView.SetFilePosition(0);
  const char* startTime = templates ? "Time" : "Start Time";
  for (singles.First(); !singles.GetEof(); singles.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    const rtl::TDateTime date = singles.FieldByName("Date").AsDateTime();
    const rtl::TDateTime time = singles.FieldByName(startTime).AsDateTime();
    const double length = singles.FieldByName("Length").AsFloat() / kMinutesPerDay;
    FStart = date + time;
    FEnd = date + (time + length);
    FMinTime = FStart;
    FMaxTime = FEnd;
    FRecurrence.clear();
    WriteAppointments(singles, templates);
  }
  for (recurring.First(); !recurring.GetEof(); recurring.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    const rtl::TDateTime startDate = recurring.FieldByName("Start Date").AsDateTime();
    const rtl::TDateTime endDate = recurring.FieldByName("End Date").AsDateTime();
    const rtl::TDateTime time = recurring.FieldByName("Time").AsDateTime();
    const double length = recurring.FieldByName("Length").AsFloat() / kMinutesPerDay;
    FStart = startDate + time;
    FEnd = startDate + (time + length);
    FMinTime = FStart;
    // A series ends on its End Date at the same time of day; RecurrenceRule may replace this for
    // open series.
    FMaxTime = endDate + (time + length);
    FRecurrence = RecurrenceRule(Text(recurring, "Unit"), Text(recurring, "Day"),
                                 recurring.FieldByName("Skips").AsInteger());
    WriteAppointments(recurring, templates);
  }
}

void TImportRun::ImportAppointments() {
  FView.SetFileCaption("File Progress: Appointments");
  FView.ProcessMessages();
  Log("* Importing: Appointment Data");
  struct TFirst {
    ads::TAdsTable* Table;
    const char* Name;
  };
  const TFirst first[] = {{&tblADTSource1, "OHAPP.ADT"},
                          {&tblADTSource3, "OHRPT.ADT"},
                          {&tblADTSource4, "OHEXC.ADT"},
                          {&tblADTSource6, "OHRM.ADT"}};
  // All four base tables must exist. The first missing one closes all four components and skips
  // the appointments, though ImportTables still runs the wait list.
  for (const TFirst& f : first) {
    if (!SourceExists(f.Name)) {
      Log(std::string("Warning: Table \"") + f.Name + "\" is missing.");
      for (const TFirst& g : first) g.Table->Close();
      return;
    }
    OpenSource(*f.Table, f.Name, "Primary");
  }
  // The reason table is optional; without it, Reason for Visit is written empty.
  FReasonTableExists = SourceExists("OHRSN.ADT");
  if (FReasonTableExists) OpenSource(tblADTSource7, "OHRSN.ADT", "Primary");
  tblDest1 = OpenDest("Appointment.dat", "By Number");
  tblDest2 = OpenDest("AppointmentResource.dat", "By Description");
  tblDest3 = OpenDest("Staff.dat", "By Code");

  ImportAppointmentTables(tblADTSource1, tblADTSource3, false);
  // Rooms in tblADTSource6 and reasons in tblADTSource7 stay open for the template pass.
  for (ads::TAdsTable* t : {&tblADTSource1, &tblADTSource3, &tblADTSource4}) t->Close();
  // Only the template table's presence is tested. The other two go straight to OpenSource, which
  // logs and rethrows if one fails.
  if (SourceExists("OHTPL.ADT")) {
    OpenSource(tblADTSource1, "OHTPL.ADT", "Primary");
    OpenSource(tblADTSource3, "OHRTP.ADT", "Primary");
    OpenSource(tblADTSource4, "OHTEXC.ADT", "Primary");
    ImportAppointmentTables(tblADTSource1, tblADTSource3, true);
  } else {
    Log("Warning: Table \"OHTPL.ADT\" is missing.");
  }
  for (ads::TAdsTable* t : {&tblADTSource1, &tblADTSource3, &tblADTSource4, &tblADTSource6, &tblADTSource7})
    t->Close();
  tblDest1.reset();
  tblDest2.reset();
  tblDest3.reset();
  Log("--- Done: Appointment Data");
}

// Uses the FResource that ImportWaitList chose; a phone extension follows the number after a
// space.
void TImportRun::CopyWaitListEntry() {
  ads::TAdsTable& source = tblADTSource1;
  IDestTable& dest = *tblDest1;
  dest.SetFieldText("Patient Code", RepairPatientCode(Text(source, "Chart Number")));
  dest.SetFieldText("Name", Text(source, "Name"));
  std::string phone = FixPhone(Text(source, "Phone 1"));
  const std::string extension = Text(source, "Phone Extension");
  if (!extension.empty()) phone += " " + extension;
  dest.SetFieldText("Phone", phone);
  dest.SetFieldText("Key", NewGuid());
  dest.SetFieldText("Note", Text(source, "Note"));
  if (FReasonTableExists) dest.SetFieldText("Reason for Visit", AppointmentColor(Text(source, "Reason")));
  dest.SetFieldInteger("Resource", FResource);
  // Ranks count up from 1 in source order.
  dest.SetFieldInteger("Rank", ++FRank);
  ads::TAdsField& color = source.FieldByName("Color");
  int32_t background = 0;
  if (!color.IsNull())
    background = static_cast<int32_t>(color.AsInteger());
  else
    background = !Text(source, "Provider").empty() ? kProviderColor : kRoomColor;
  dest.SetFieldInteger("Background Color", background);
  dest.SetFieldInteger("Text Color", TextColorFor(background));
  dest.SetFieldText("User Code", Text(source, "User Code"));
  dest.SetFieldValue("Date Created", ToDestValue(source.FieldByName("Date Created").Value()));
  dest.SetFieldValue("Date Modified", ToDestValue(source.FieldByName("Date Modified").Value()));
}

void TImportRun::ImportWaitList() {
  FView.SetFileCaption("File Progress: Wait List");
  Log("* Importing: Wait List Data");
  // Reset here, so ranks restart each time the wait list runs.
  FRank = 0;
  if (!SourceExists("OHWAI.ADT")) {
    Log("Warning: Table \"OHWAI.ADT\" is missing.");
    return;
  }
  OpenSource(tblADTSource1, "OHWAI.ADT", "Primary");
  FView.SetFileParts(static_cast<int>(tblADTSource1.GetRecordCount()));
  OpenSource(tblADTSource6, "OHRM.ADT", "Primary");
  // Tested again, because ImportAppointments may have returned before setting it.
  FReasonTableExists = SourceExists("OHRSN.ADT");
  if (FReasonTableExists) OpenSource(tblADTSource7, "OHRSN.ADT", "Primary");
  tblDest1 = OpenDest("AppWaitList.dat", "By Number");
  tblDest2 = OpenDest("AppointmentResource.dat", "By Description");
  tblDest3 = OpenDest("Staff.dat", "By Code");
  for (tblADTSource1.First(); !tblADTSource1.GetEof(); tblADTSource1.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    try {
      // A wait-list entry gets one resource: the provider's if set, else the room's, and 0 when
      // neither code is set.
      int32_t resource = ProviderResource(Text(tblADTSource1, "Provider"));
      if (resource < 1) resource = RoomResource(Text(tblADTSource1, "Resource"));
      FResource = resource < 1 ? 0 : resource;
      tblDest1->Append();
      CopyWaitListEntry();
      tblDest1->Post();
    } catch (const std::exception& e) {
      tblDest1->Cancel();
      Log("Error in record: " + tblDest1->GetTableName() + " Source Field: " + Text(tblADTSource1, "ID") + " - " +
          e.what());
    }
  }
  for (ads::TAdsTable* t : {&tblADTSource1, &tblADTSource6, &tblADTSource7}) t->Close();
  tblDest1.reset();
  tblDest2.reset();
  tblDest3.reset();
  Log("--- Done: Appointment Data");
}

void TImportRun::ImportMultilinks() {
  FView.SetFileCaption("File Progress: Multilink Codes");
  Log("* Importing: Multilink Data");
  if (!SourceExists("MWMUL.ADT")) {
    Log("Warning: Table \"MWMUL.Adt\" is missing.");
    return;
  }
  OpenSource(tblADTSource1, "MWMUL.ADT", "");
  FView.SetFileParts(static_cast<int>(tblADTSource1.GetRecordCount()));
  tblDest1 = OpenDest("ProcedureMacro.dat", "By Number");
  for (tblADTSource1.First(); !tblADTSource1.GetEof(); tblADTSource1.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    try {
      IDestTable& macro = *tblDest1;
      macro.Append();
      macro.SetFieldText("Name", Text(tblADTSource1, "Code") + " - " + Text(tblADTSource1, "Description"));
      const rtl::TDateTime now = Now();
      macro.SetFieldDateTime("Date Created", now);
      macro.SetFieldDateTime("Date Modified", now);
      std::string codes;
      // Up to eight link codes, each followed by CR LF, with empty ones skipped: codes A and C
      // with B blank give "A\r\nC\r\n".
      for (int n = 1; n <= 8; ++n) {
        const std::string code = Text(tblADTSource1, "Link Code " + std::to_string(n));
        if (!code.empty()) codes += code + "\r\n";
      }
      // A multilink with no codes is dropped rather than written empty.
      if (codes.empty()) {
        macro.Cancel();
      } else {
        macro.SetFieldText("Codes", codes);
        macro.Post();
      }
    } catch (const std::exception& e) {
      // Errors are logged per record with the source code, and the loop goes on.
      tblDest1->Cancel();
      Log("Error in record: " + tblDest1->GetTableName() + " Source Field: " + Text(tblADTSource1, "Code") + " - " +
          e.what());
    }
  }
  tblADTSource1.Close();
  tblDest1.reset();
  Log("--- Done: Multilink Data");
}

}  // namespace orvex
