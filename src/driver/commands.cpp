#include "driver/commands.h"

#include <iterator>

namespace {
constexpr std::array<tMemoryDesc, KUVRA_CommandCount> MakeTable() {
  std::array<tMemoryDesc, KUVRA_CommandCount> t{};
  auto set = [&t](TKUVRA_Commands c, TMBUS_Commands op, uint32_t addr, uint32_t size) {
    t[c] = tMemoryDesc{c, op, addr, size, nullptr, 0, 0};
  };
  set(_KUVRA_None, _cmNone, 0, 0);
  set(_KUVRA_Init, _cmInstallSlave, 0, 0);
  set(_KUVRA_Reset_Duomenis, _cmApplicReset, 0, 0);
  set(_KUVRA_Check_Manufacture_jumper, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_Check_Manufacture_jumper1, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_Check_Manufacture_jumper2, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_Check_Manufacture_jumper3, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_Check_Manufacture_jumperK0, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_PatikrintiTransportoRezima, _cmReadMemory, 0x21000, 2);
  set(_KUVRA_Patikrinti_Manufacture_jumper, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_ResetRadio1, _cmWriteMemory, 0x0222D, 1);
  set(_KUVRA_ResetRadio, _cmWriteMemory, 0x0222D, 1);
  set(_KUVRA_InulintiIntegratorius, _cmResetIntegar, 0, 0);
  set(_KUVRA_NustatytiLaika, _cmSetDateTime, 0, 0);
  set(_KUVRA_IjungtiTransportoRezima, _cmWriteMemory, 0x21000, 2);
  set(_KUVRA_Read_INFOA_Uzrakinimui, _cmReadMemory, 0x01080, 128);
  set(_KUVRA_Write_INFOA_Uzrakinimui, _cmWriteMemory, 0x01080, 128);
  set(_KUVRA_Reset_Device, _cmReadMemory, 0x10051, 1);
  set(_KUVRA_Check_Device_Errors, _cmReadMemory, 0x1001F, 4);
  set(_KUVRA_Read_DeviceModel, _cmReadMemory, 0x010F0, 11);
  set(_KUVRA_Read_BuildTime, _cmReadMemory, 0x10041, 10);
  set(_KUVRA_Read_SkaitiklioNustatimai01, _cmReadMemory, 0x01058, 40);
  set(_KUVRA_Read_SkaitiklioNustatimai02, _cmReadMemory, 0x01080, 128);
  set(_KUVRA_Read_SrautoKoeficientai, _cmReadMemory, 0x0FC00, 486);
  set(_KUVRA_Read_TemperKoef, _cmReadMemory, 0x01000, 88);
  set(_KUVRAN_Read_TEMPCALIBRATION, _cmReadMemory, 0x01000, 88);
  set(_KUVRAN_Read_FLOWCALIBRATION, _cmReadMemory, 0x0FC00, 486);
  set(_KUVRAN_Read_USER_CONFIG, _cmReadMemory, 0x21000, 26);
  set(_KUVRAN_Read_INFOA, _cmReadMemory, 0x01080, 128);
  set(_KUVRAN_Read_INFOB, _cmReadMemory, 0x01058, 24);
  set(_KUVRAN_Read_MenuSelects, _cmReadMemory, 0x20000, 192);
  set(_KUVRAN_Read_CorrectioTime, _cmReadMemory, 0x10072, 12);
  set(_KUVRA_Read_Test_Mode, _cmReadMemory, 0x10078, 1);
  set(_KUVRA_Read_Jumper, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_Select_EsamiDelOutputu, _cmApplicReset, 0, 0);
  set(_KUVRA_Read_EsamiDelOutputu, _cmRequestData, 0, 0);
  set(_KUVRA_Select_EsamiDuomenys, _cmApplicReset, 0, 0);
  set(_KUVRA_Read_EsamiDuomenys, _cmRequestData, 0, 0);
  set(_KUVRA_Select_ArchiveDevice, _cmInstallArchive, 0, 0);
  set(_KUVRA_Select_Archive, _cmSelectArchive, 0, 0);
  set(_KUVRA_Select_Archive_Data, _cmSelectArchiveData, 0, 0);
  set(_KUVRA_Read_Archive_Data, _cmRequestArchiveData, 0, 0);
  set(_KUVRA_Select_MomentData, _cmApplicReset, 0, 0);
  set(_KUVRA_Select_HoursData, _cmApplicReset, 0, 0);
  set(_KUVRA_Select_DaysData, _cmApplicReset, 0, 0);
  set(_KUVRA_Select_MonthData, _cmApplicReset, 0, 0);
  set(_KUVRA_Select_YearData, _cmApplicReset, 0, 0);
  set(_KUVRA_Read_MomentData, _cmRequestData, 0, 0);
  set(_KUVRA_Read_HoursData, _cmRequestData, 0, 0);
  set(_KUVRA_Read_DaysData, _cmRequestData, 0, 0);
  set(_KUVRA_Read_MonthData, _cmRequestData, 0, 0);
  set(_KUVRA_Read_YearData, _cmRequestData, 0, 0);
  set(_KUVRA_Read_RadioConfig, _cmReadMemory, 0x08000, 52);
  set(_KUVRA_Read_RadioVIFDIF, _cmReadMemory, 0x08080, 256);
  set(_KUVRA_Read_RadioMeterVIFDIF, _cmReadMemory, 0x08180, 256);
  set(_KUVRA_Read_RadioFrequency, _cmReadMemory, 0x08280, 2);
  set(_KUVRA_SelectCheck_MBus_Interface, _cmApplicReset, 0, 0);
  set(_KUVRA_SelectCheck_ExtMBus_Interface, _cmApplicReset, 0, 0);
  set(_KUVRA_Check_MBus_Interface, _cmRequestData, 0, 0);
  set(_KUVRA_Check_ExtMBus_Interface, _cmRequestData, 0, 0);
  set(_KUVRA_SelectCurrentData, _cmApplicReset, 0, 0);
  set(_KUVRA_ReadCurrentData, _cmRequestData, 0, 0);
  set(_KUVRA_Init_Write_Konfiguracija, _cmInstallSlave, 0, 0);
  set(_KUVRA_Write_Konfiguracija, _cmApplicReset, 0, 0);
  set(_KUVRA_Write_SkaitiklioNustatimai01, _cmWriteMemory, 0x01058, 40);
  set(_KUVRA_Write_SkaitiklioNustatimai02, _cmWriteMemory, 0x01080, 128);
  set(_KUVRA_Write_SrautoKoeficientai, _cmWriteMemory, 0x0FC00, 486);
  set(_KUVRA_Write_TemperKoef, _cmWriteMemory, 0x01000, 88);
  set(_KUVRAN_Write_TEMPCALIBRATION, _cmWriteMemory, 0x01000, 88);
  set(_KUVRAN_Write_FLOWCALIBRATION, _cmWriteMemory, 0x0FC00, 486);
  set(_KUVRAN_Write_USER_CONFIG, _cmWriteMemory, 0x21000, 26);
  set(_KUVRAN_Write_INFOA, _cmWriteMemory, 0x01080, 128);
  set(_KUVRAN_Write_INFOB, _cmWriteMemory, 0x01058, 24);
  set(_KUVRAN_Write_MenuSelects, _cmWriteMemory, 0x20000, 192);
  set(_KUVRA_Write_RadioConfig, _cmWriteMemory, 0x08000, 52);
  set(_KUVRA_Write_RadioVIFDIF, _cmWriteMemory, 0x08080, 256);
  set(_KUVRA_Write_RadioMeterVIFDIF, _cmWriteMemory, 0x08180, 256);
  set(_KUVRAN_Read_MenuSelectsXXX, _cmReadMemory, 0x20000, 192);
  set(_KUVRAN_Write_MenuSelectsXXX, _cmWriteMemory, 0x20000, 192);
  set(_KUVRAN_Write_EnableMenu, _cmWriteMemory, 0x10066, 1);
  set(_KUVRA_Read_UserData, _cmNone, 0, 0);
  set(_KUVRA_Write_UserData, _cmNone, 0, 0);
  set(_KUVRA_SetDeviceID, _cmSetDeviceID, 0, 0);
  set(_KUVRA_SetMBusAddress, _cmSetMBusAddress, 0, 0);
  set(_KUVRA_SetPulseValue1, _cmSetPulseValue1, 0, 0);
  set(_KUVRA_SetPulseValue2, _cmSetPulseValue2, 0, 0);
  set(_KUVRA_SetDateTime1, _cmSetDateTime1, 0, 0);
  set(_KUVRA_GetDateTime, _cmGetDateTime, 0, 0);
  set(_KUVRA_Battery_on_time, _cmReadMemory, 0x1003A, 4);
  set(_KUVRA_GetPulsInput1, _cmGetPulsInput1, 0, 0);
  set(_KUVRA_GetPulsInput2, _cmGetPulsInput2, 0, 0);
  set(_KUVRA_ChangeBaudRate, _cmChangeBaudRate, 0, 0);
  set(_KUVRA_InulintiIntegratorius1, _cmResetIntegar1, 0, 0);
  set(_KUVRA_RESET_Battery_on_time, _cmWriteMemory, 0x1003A, 4);
  set(_KUVRA_Battery_on_time1, _cmReadMemory, 0x1003A, 4);
  set(_KUVRA_OFF_ADJ_Mode, _cmWriteMemory, 0x10033, 1);
  set(_KUVRA_OFF_Transport, _cmWriteMemory, 0x2100C, 2);
  set(_KUVRA_Get_Transport, _cmReadMemory, 0x2100C, 2);
  set(_KUVRA_Get_SeviceMask, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_OFF_SeviceMask, _cmWriteMemory, 0x10033, 1);
  set(_KUVRA_Read_Test_Mode_State1, _cmReadMemory, 0x10078, 1);
  set(_KUVRA_Read_Test_Mode_State2, _cmReadMemory, 0x10078, 1);
  set(_KUVRA_Set_Test_E_Mode, _cmWriteMemory, 0x10078, 1);
  set(_KUVRA_Set_Test_V_Mode, _cmWriteMemory, 0x10078, 1);
  set(_KUVRA_test_ON, _cmWriteMemory, 0x10033, 1);
  set(_KUVRA_test_OFF, _cmWriteMemory, 0x1001A, 1);
  set(_KUVRA_test_Start_E_, _cmWriteMemory, 0x1001A, 1);
  set(_KUVRA_LOCKED_Test_E_Mode, _cmWriteMemory, 0x10055, 2);
  set(_KUVRA_LOCKED_Test_V_Mode, _cmWriteMemory, 0x10055, 2);
  set(_KUVRA_LOCKED_test_ON, _cmReadMemory, 0x10058, 1);
  set(_KUVRA_LOCKED_test_OFF, _cmWriteMemory, 0x10055, 2);
  set(_KUVRA_Start_Install, _cmReadMemory, 0x10079, 1);
  set(_KUVRA_CreditsOS, _cmReadMemory, 0x00206, 4);
  set(_KUVRA_CreditsMBUS1, _cmReadMemory, 0x0020A, 4);
  set(_KUVRA_CreditsMBUS2, _cmReadMemory, 0x10074, 4);
  set(_KUVRA_CreditsMBUS2_valandu, _cmReadMemory, 0x10070, 2);
  set(_KUVRA_CreditsMBUS2_pradzioje, _cmReadMemory, 0x10074, 4);
  set(_KUVRA_CreditsRF, _cmReadMemory, 0x10075, 4);
  set(_KUVRA_RadioAtivated, _cmReadMemory, 0x0222D, 1);
  set(_KUVRA_Read_face_data, _cmReadMemory, 0x10033, 1);
  set(_KUVRA_CheckDeviceType, _cmReadMemory, 0x010F0, 11);
  set(_KUVRA_CheckDeviceType1, _cmReadMemory, 0x010F0, 11);
  set(_KUVRAN_Write_Z8_FLOWCALIBRATION, _cmWriteMemory, 0x019D8, 13);
  set(_KUVRAN_Read_Z8_FLOWCALIBRATION, _cmReadMemory, 0x019D8, 13);
  set(_KUVRA_Init_LoRaModule, _cmInstallSlave, 0, 0);
  set(_KUVRA_Reset_LoRa_Module, _cmApplicReset, 0, 0);
  set(_KUVRA_Read_LoRaData, _cmRequestData, 0, 0);
  set(_KUVRA_ParseData, _cmNone, 0, 0);
  return t;
}

constexpr auto kTable = MakeTable();

// Every entry sits at its own index, so a lookup by command can never return another command.
constexpr bool IndexedByCommand() {
  for (int i = 0; i < KUVRA_CommandCount; ++i)
    if (kTable[i].KUVRACom != i || kTable[i].MemBuff || kTable[i].MemType || kTable[i].MemIndex)
      return false;
  return true;
}
static_assert(IndexedByCommand(), "descriptor table out of order");

// Memory operations have a size; all others have neither address nor size.
constexpr bool SizesConsistent() {
  for (const auto &d : kTable) {
    const bool memory = d.ExtraCom == _cmReadMemory || d.ExtraCom == _cmWriteMemory;
    if (memory != (d.MemSize > 0))
      return false;
    if (!memory && d.MemAddr)
      return false;
  }
  return true;
}
static_assert(SizesConsistent(), "descriptor table sizes inconsistent");
static_assert(kTable[_KUVRAN_Read_FLOWCALIBRATION].MemSize == 486);

const char *const kCommandNames[KUVRA_CommandCount] = {
    "_KUVRA_None",
    "_KUVRA_Init",
    "_KUVRA_Reset_Duomenis",
    "_KUVRA_Check_Manufacture_jumper",
    "_KUVRA_Check_Manufacture_jumper1",
    "_KUVRA_Check_Manufacture_jumper2",
    "_KUVRA_Check_Manufacture_jumper3",
    "_KUVRA_Check_Manufacture_jumperK0",
    "_KUVRA_PatikrintiTransportoRezima",
    "_KUVRA_Patikrinti_Manufacture_jumper",
    "_KUVRA_ResetRadio1",
    "_KUVRA_ResetRadio",
    "_KUVRA_InulintiIntegratorius",
    "_KUVRA_NustatytiLaika",
    "_KUVRA_IjungtiTransportoRezima",
    "_KUVRA_Read_INFOA_Uzrakinimui",
    "_KUVRA_Write_INFOA_Uzrakinimui",
    "_KUVRA_Reset_Device",
    "_KUVRA_Check_Device_Errors",
    "_KUVRA_Read_DeviceModel",
    "_KUVRA_Read_BuildTime",
    "_KUVRA_Read_SkaitiklioNustatimai01",
    "_KUVRA_Read_SkaitiklioNustatimai02",
    "_KUVRA_Read_SrautoKoeficientai",
    "_KUVRA_Read_TemperKoef",
    "_KUVRAN_Read_TEMPCALIBRATION",
    "_KUVRAN_Read_FLOWCALIBRATION",
    "_KUVRAN_Read_USER_CONFIG",
    "_KUVRAN_Read_INFOA",
    "_KUVRAN_Read_INFOB",
    "_KUVRAN_Read_MenuSelects",
    "_KUVRAN_Read_CorrectioTime",
    "_KUVRA_Read_Test_Mode",
    "_KUVRA_Read_Jumper",
    "_KUVRA_Select_EsamiDelOutputu",
    "_KUVRA_Read_EsamiDelOutputu",
    "_KUVRA_Select_EsamiDuomenys",
    "_KUVRA_Read_EsamiDuomenys",
    "_KUVRA_Select_ArchiveDevice",
    "_KUVRA_Select_Archive",
    "_KUVRA_Select_Archive_Data",
    "_KUVRA_Read_Archive_Data",
    "_KUVRA_Select_MomentData",
    "_KUVRA_Select_HoursData",
    "_KUVRA_Select_DaysData",
    "_KUVRA_Select_MonthData",
    "_KUVRA_Select_YearData",
    "_KUVRA_Read_MomentData",
    "_KUVRA_Read_HoursData",
    "_KUVRA_Read_DaysData",
    "_KUVRA_Read_MonthData",
    "_KUVRA_Read_YearData",
    "_KUVRA_Read_RadioConfig",
    "_KUVRA_Read_RadioVIFDIF",
    "_KUVRA_Read_RadioMeterVIFDIF",
    "_KUVRA_Read_RadioFrequency",
    "_KUVRA_SelectCheck_MBus_Interface",
    "_KUVRA_SelectCheck_ExtMBus_Interface",
    "_KUVRA_Check_MBus_Interface",
    "_KUVRA_Check_ExtMBus_Interface",
    "_KUVRA_SelectCurrentData",
    "_KUVRA_ReadCurrentData",
    "_KUVRA_Init_Write_Konfiguracija",
    "_KUVRA_Write_Konfiguracija",
    "_KUVRA_Write_SkaitiklioNustatimai01",
    "_KUVRA_Write_SkaitiklioNustatimai02",
    "_KUVRA_Write_SrautoKoeficientai",
    "_KUVRA_Write_TemperKoef",
    "_KUVRAN_Write_TEMPCALIBRATION",
    "_KUVRAN_Write_FLOWCALIBRATION",
    "_KUVRAN_Write_USER_CONFIG",
    "_KUVRAN_Write_INFOA",
    "_KUVRAN_Write_INFOB",
    "_KUVRAN_Write_MenuSelects",
    "_KUVRA_Write_RadioConfig",
    "_KUVRA_Write_RadioVIFDIF",
    "_KUVRA_Write_RadioMeterVIFDIF",
    "_KUVRAN_Read_MenuSelectsXXX",
    "_KUVRAN_Write_MenuSelectsXXX",
    "_KUVRAN_Write_EnableMenu",
    "_KUVRA_Read_UserData",
    "_KUVRA_Write_UserData",
    "_KUVRA_SetDeviceID",
    "_KUVRA_SetMBusAddress",
    "_KUVRA_SetPulseValue1",
    "_KUVRA_SetPulseValue2",
    "_KUVRA_SetDateTime1",
    "_KUVRA_GetDateTime",
    "_KUVRA_Battery_on_time",
    "_KUVRA_GetPulsInput1",
    "_KUVRA_GetPulsInput2",
    "_KUVRA_ChangeBaudRate",
    "_KUVRA_InulintiIntegratorius1",
    "_KUVRA_RESET_Battery_on_time",
    "_KUVRA_Battery_on_time1",
    "_KUVRA_OFF_ADJ_Mode",
    "_KUVRA_OFF_Transport",
    "_KUVRA_Get_Transport",
    "_KUVRA_Get_SeviceMask",
    "_KUVRA_OFF_SeviceMask",
    "_KUVRA_Read_Test_Mode_State1",
    "_KUVRA_Read_Test_Mode_State2",
    "_KUVRA_Set_Test_E_Mode",
    "_KUVRA_Set_Test_V_Mode",
    "_KUVRA_test_ON",
    "_KUVRA_test_OFF",
    "_KUVRA_test_Start_E_",
    "_KUVRA_LOCKED_Test_E_Mode",
    "_KUVRA_LOCKED_Test_V_Mode",
    "_KUVRA_LOCKED_test_ON",
    "_KUVRA_LOCKED_test_OFF",
    "_KUVRA_Start_Install",
    "_KUVRA_CreditsOS",
    "_KUVRA_CreditsMBUS1",
    "_KUVRA_CreditsMBUS2",
    "_KUVRA_CreditsMBUS2_valandu",
    "_KUVRA_CreditsMBUS2_pradzioje",
    "_KUVRA_CreditsRF",
    "_KUVRA_RadioAtivated",
    "_KUVRA_Read_face_data",
    "_KUVRA_CheckDeviceType",
    "_KUVRA_CheckDeviceType1",
    "_KUVRAN_Write_Z8_FLOWCALIBRATION",
    "_KUVRAN_Read_Z8_FLOWCALIBRATION",
    "_KUVRA_Init_LoRaModule",
    "_KUVRA_Reset_LoRa_Module",
    "_KUVRA_Read_LoRaData",
    "_KUVRA_ParseData",
};

const char *const kOperationNames[] = {
    "_cmNone",
    "_cmInstallSlave",
    "_cmApplicReset",
    "_cmRequestData",
    "_cmSetDateTime",
    "_cmResetIntegar",
    "_cmResetIntegar1",
    "_cmReadMemory",
    "_cmWriteMemory",
    "_cmInstallArchive",
    "_cmSelectArchive",
    "_cmSelectArchiveData",
    "_cmRequestArchiveData",
    "_cmSetDeviceID",
    "_cmSetMBusAddress",
    "_cmSetPulseValue1",
    "_cmSetPulseValue2",
    "_cmSetDateTime1",
    "_cmGetDateTime",
    "_cmGetPulsInput1",
    "_cmGetPulsInput2",
    "_cmChangeBaudRate",
};
} // namespace

const std::array<tMemoryDesc, KUVRA_CommandCount> KUVRA_CommandTable = kTable;

tMemoryDesc CommandDescriptor(TKUVRA_Commands c) {
  return kTable[c & 0x7F];
}

uint32_t NextChunkSize(const tMemoryDesc &desc) {
  if (desc.MemIndex >= desc.MemSize)
    return 0;
  const uint32_t rest = desc.MemSize - desc.MemIndex;
  return rest < MemoryChunkSize ? rest : MemoryChunkSize;
}

const char *CommandName(TKUVRA_Commands c) {
  return c < KUVRA_CommandCount ? kCommandNames[c] : "?";
}

const char *OperationName(TMBUS_Commands op) {
  return op < std::size(kOperationNames) ? kOperationNames[op] : "?";
}
