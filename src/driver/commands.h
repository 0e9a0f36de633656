#pragma once
// The driver's commands and the constant table of their memory-access descriptors: which M-Bus
// operation carries each command and, for memory operations, the meter address and byte count.

#include "driver/frame_kinds.h"

#include <array>
#include <cstdint>


// Every action the driver can perform on a meter (8-bit ordinals 0..127, order fixed).
enum TKUVRA_Commands : uint8_t {
  _KUVRA_None = 0,
  _KUVRA_Init = 1,
  _KUVRA_Reset_Duomenis = 2,
  _KUVRA_Check_Manufacture_jumper = 3,
  _KUVRA_Check_Manufacture_jumper1 = 4,
  _KUVRA_Check_Manufacture_jumper2 = 5,
  _KUVRA_Check_Manufacture_jumper3 = 6,
  _KUVRA_Check_Manufacture_jumperK0 = 7,
  _KUVRA_PatikrintiTransportoRezima = 8,
  _KUVRA_Patikrinti_Manufacture_jumper = 9,
  _KUVRA_ResetRadio1 = 10,
  _KUVRA_ResetRadio = 11,
  _KUVRA_InulintiIntegratorius = 12,
  _KUVRA_NustatytiLaika = 13,
  _KUVRA_IjungtiTransportoRezima = 14,
  _KUVRA_Read_INFOA_Uzrakinimui = 15,
  _KUVRA_Write_INFOA_Uzrakinimui = 16,
  _KUVRA_Reset_Device = 17,
  _KUVRA_Check_Device_Errors = 18,
  _KUVRA_Read_DeviceModel = 19,
  _KUVRA_Read_BuildTime = 20,
  _KUVRA_Read_SkaitiklioNustatimai01 = 21,
  _KUVRA_Read_SkaitiklioNustatimai02 = 22,
  _KUVRA_Read_SrautoKoeficientai = 23,
  _KUVRA_Read_TemperKoef = 24,
  _KUVRAN_Read_TEMPCALIBRATION = 25,
  _KUVRAN_Read_FLOWCALIBRATION = 26,
  _KUVRAN_Read_USER_CONFIG = 27,
  _KUVRAN_Read_INFOA = 28,
  _KUVRAN_Read_INFOB = 29,
  _KUVRAN_Read_MenuSelects = 30,
  _KUVRAN_Read_CorrectioTime = 31,
  _KUVRA_Read_Test_Mode = 32,
  _KUVRA_Read_Jumper = 33,
  _KUVRA_Select_EsamiDelOutputu = 34,
  _KUVRA_Read_EsamiDelOutputu = 35,
  _KUVRA_Select_EsamiDuomenys = 36,
  _KUVRA_Read_EsamiDuomenys = 37,
  _KUVRA_Select_ArchiveDevice = 38,
  _KUVRA_Select_Archive = 39,
  _KUVRA_Select_Archive_Data = 40,
  _KUVRA_Read_Archive_Data = 41,
  _KUVRA_Select_MomentData = 42,
  _KUVRA_Select_HoursData = 43,
  _KUVRA_Select_DaysData = 44,
  _KUVRA_Select_MonthData = 45,
  _KUVRA_Select_YearData = 46,
  _KUVRA_Read_MomentData = 47,
  _KUVRA_Read_HoursData = 48,
  _KUVRA_Read_DaysData = 49,
  _KUVRA_Read_MonthData = 50,
  _KUVRA_Read_YearData = 51,
  _KUVRA_Read_RadioConfig = 52,
  _KUVRA_Read_RadioVIFDIF = 53,
  _KUVRA_Read_RadioMeterVIFDIF = 54,
  _KUVRA_Read_RadioFrequency = 55,
  _KUVRA_SelectCheck_MBus_Interface = 56,
  _KUVRA_SelectCheck_ExtMBus_Interface = 57,
  _KUVRA_Check_MBus_Interface = 58,
  _KUVRA_Check_ExtMBus_Interface = 59,
  _KUVRA_SelectCurrentData = 60,
  _KUVRA_ReadCurrentData = 61,
  _KUVRA_Init_Write_Konfiguracija = 62,
  _KUVRA_Write_Konfiguracija = 63,
  _KUVRA_Write_SkaitiklioNustatimai01 = 64,
  _KUVRA_Write_SkaitiklioNustatimai02 = 65,
  _KUVRA_Write_SrautoKoeficientai = 66,
  _KUVRA_Write_TemperKoef = 67,
  _KUVRAN_Write_TEMPCALIBRATION = 68,
  _KUVRAN_Write_FLOWCALIBRATION = 69,
  _KUVRAN_Write_USER_CONFIG = 70,
  _KUVRAN_Write_INFOA = 71,
  _KUVRAN_Write_INFOB = 72,
  _KUVRAN_Write_MenuSelects = 73,
  _KUVRA_Write_RadioConfig = 74,
  _KUVRA_Write_RadioVIFDIF = 75,
  _KUVRA_Write_RadioMeterVIFDIF = 76,
  _KUVRAN_Read_MenuSelectsXXX = 77,
  _KUVRAN_Write_MenuSelectsXXX = 78,
  _KUVRAN_Write_EnableMenu = 79,
  _KUVRA_Read_UserData = 80,
  _KUVRA_Write_UserData = 81,
  _KUVRA_SetDeviceID = 82,
  _KUVRA_SetMBusAddress = 83,
  _KUVRA_SetPulseValue1 = 84,
  _KUVRA_SetPulseValue2 = 85,
  _KUVRA_SetDateTime1 = 86,
  _KUVRA_GetDateTime = 87,
  _KUVRA_Battery_on_time = 88,
  _KUVRA_GetPulsInput1 = 89,
  _KUVRA_GetPulsInput2 = 90,
  _KUVRA_ChangeBaudRate = 91,
  _KUVRA_InulintiIntegratorius1 = 92,
  _KUVRA_RESET_Battery_on_time = 93,
  _KUVRA_Battery_on_time1 = 94,
  _KUVRA_OFF_ADJ_Mode = 95,
  _KUVRA_OFF_Transport = 96,
  _KUVRA_Get_Transport = 97,
  _KUVRA_Get_SeviceMask = 98,
  _KUVRA_OFF_SeviceMask = 99,
  _KUVRA_Read_Test_Mode_State1 = 100,
  _KUVRA_Read_Test_Mode_State2 = 101,
  _KUVRA_Set_Test_E_Mode = 102,
  _KUVRA_Set_Test_V_Mode = 103,
  _KUVRA_test_ON = 104,
  _KUVRA_test_OFF = 105,
  _KUVRA_test_Start_E_ = 106,
  _KUVRA_LOCKED_Test_E_Mode = 107,
  _KUVRA_LOCKED_Test_V_Mode = 108,
  _KUVRA_LOCKED_test_ON = 109,
  _KUVRA_LOCKED_test_OFF = 110,
  _KUVRA_Start_Install = 111,
  _KUVRA_CreditsOS = 112,
  _KUVRA_CreditsMBUS1 = 113,
  _KUVRA_CreditsMBUS2 = 114,
  _KUVRA_CreditsMBUS2_valandu = 115,
  _KUVRA_CreditsMBUS2_pradzioje = 116,
  _KUVRA_CreditsRF = 117,
  _KUVRA_RadioAtivated = 118,
  _KUVRA_Read_face_data = 119,
  _KUVRA_CheckDeviceType = 120,
  _KUVRA_CheckDeviceType1 = 121,
  _KUVRAN_Write_Z8_FLOWCALIBRATION = 122,
  _KUVRAN_Read_Z8_FLOWCALIBRATION = 123,
  _KUVRA_Init_LoRaModule = 124,
  _KUVRA_Reset_LoRa_Module = 125,
  _KUVRA_Read_LoRaData = 126,
  _KUVRA_ParseData = 127,
};

constexpr int KUVRA_CommandCount = 128;

// One command's descriptor. Copied whole when a command starts; a caller may hand over its own,
// whose MemBuff then points at the value to send. (The record holds a pointer, so it is copied as a
// structure, never as a fixed byte count.)
struct tMemoryDesc {
  TKUVRA_Commands KUVRACom = _KUVRA_None; // the command itself
  TMBUS_Commands ExtraCom = _cmNone;      // operation of the first frame; consumed when it is sent
  uint32_t MemAddr = 0;                   // meter memory start address
  uint32_t MemSize = 0;                   // byte count of the block
  uint8_t *MemBuff = nullptr;             // data source or destination
  int32_t MemType = 0;                    // memory type byte of the maker's requests
  uint32_t MemIndex = 0;                  // bytes already moved in a chunked transfer
};

// Largest data part of one chunk of a memory transfer.
constexpr uint32_t MemoryChunkSize = 64;

// The constant descriptor table, indexed by command.
extern const std::array<tMemoryDesc, KUVRA_CommandCount> KUVRA_CommandTable;

// The descriptor of command `c` (a copy).
tMemoryDesc CommandDescriptor(TKUVRA_Commands c);

// Size of the chunk that a transfer of `desc` moves next: at most 64 bytes, the rest of the block
// otherwise; 0 when the block is complete.
uint32_t NextChunkSize(const tMemoryDesc &desc);

// Name of a command ("_KUVRA_Init") and of an operation ("_cmReadMemory"), for logs and tests.
const char *CommandName(TKUVRA_Commands c);
const char *OperationName(TMBUS_Commands op);
