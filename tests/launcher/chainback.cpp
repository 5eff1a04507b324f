// A stand-in module program: notes what the COMMON block brought in VISITn.TXT on the root of
// the current drive, leaves marks in every kind of field, and chains back to the launcher.
#include <string>

#include "common/common_block.h"
#include "common/common_chain.h"
#include "pcservices/runtime.h"

int main(int argc, char** argv) {
  pc::Init(argc, argv);
  using common::Array;
  using common::Bound;
  using common::ValueType;
  const auto received = common::receive_common();
  common::CommonBlock b = received.value_or(common::CommonBlock{});
  const int visit = static_cast<int>(b.module_field_count) + 1;

  const Array& grid = b.work_arrays[0];
  pc::OpenFile(1, "\\VISIT" + std::to_string(visit) + ".TXT", 'O');
  auto put = [](const std::string& key, const std::string& value) {
    pc::WriteFileLine(1, key + "=" + value);
  };
  put("received", received ? "1" : "0");
  put("first_run", std::to_string(b.first_run));
  put("module_number", std::to_string(b.module_number));
  put("program_drive", b.program_drive);
  put("data_drive", b.data_drive);
  put("date_text", b.date_text);
  put("handover", std::to_string(b.handover1) + "," + std::to_string(b.handover2));
  put("grid", std::to_string(grid.element_count()) + "," + std::to_string(grid.bounds.size()) +
                  "," + std::to_string(grid.ints.empty() ? -1 : grid.ints[0]));
  put("work_text", b.work_text);
  put("work_integer", std::to_string(b.work_integer));
  put("reserved_text", b.reserved_arrays[0].texts[0]);
  put("reserved_int20", std::to_string(b.reserved_int20));
  put("module_fields",
      std::to_string(b.module_field_count) + "," + std::to_string(b.module_fields.size()));
  pc::CloseFile(1);

  b.work_arrays[0] = Array::make(ValueType::int16, {Bound{0, 3}, Bound{0, 3}});
  b.work_arrays[0].ints[0] = 55;
  b.work_text = "left by the module";
  b.work_integer = static_cast<int16_t>(40 + visit);
  b.reserved_arrays[0].texts[0] = "kept " + std::to_string(visit);
  b.reserved_int20 = static_cast<int16_t>(2000 + visit);
  b.handover1 = 9;
  b.handover2 = 9;
  b.module_fields.insert(b.module_fields.end(), {1, static_cast<uint8_t>(visit), 0});
  ++b.module_field_count;
  common::chain_with_common(b, "START");
}
