# The ADC with a program of the tests' own (adc-image/program.S, on the coverage program's link
# script): it converts AD0 and AD1 with software starts and keeps the results and SysTick's
# counts in SRAM; the test gives the voltages through the door and checks the results and the
# conversion time, strict. The command line gives the same voltages with --adc and the trace
# shows each conversion.
include(GoogleTest)
set(adc_image_dir ${CMAKE_CURRENT_BINARY_DIR}/adc-image)
velmo_test_program(adc-image program)
add_custom_target(adc-image ALL DEPENDS ${adc_image_dir}/program.elf)

add_executable(sim_adc_test adc_program_test.cpp adc_option_test.cpp)
add_dependencies(sim_adc_test adc-image)
target_compile_definitions(sim_adc_test PRIVATE VELMO_ADC_ELF="${adc_image_dir}/program.elf")
target_link_libraries(sim_adc_test PRIVATE velmo_sim_cli GTest::gtest_main)
gtest_discover_tests(sim_adc_test TEST_PREFIX sim.adc. DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)

if(TARGET velmo-sim)
  set(adc_out ${CMAKE_CURRENT_BINARY_DIR}/adc-cli)
  file(MAKE_DIRECTORY ${adc_out})
  # 1.65 V on AD0 is 512; AD1's waveform is 2.2 V when the program samples it, some 10 us in.
  add_test(NAME sim.adc.cli.TraceShowsEachConversion
    COMMAND sh -c "\"$0\" \"$1\" --strict --adc AD0=1.65V --adc AD1=2.2V@0ms,3.3V@1s --trace > \"$2/stdout\" && grep -o 'adc *AD[0-9] result [0-9]* from [0-9.]* V' \"$2/stdout\" | tr -s ' ' | tr '\\n' ';' | grep -qx 'adc AD0 result 512 from 1.650 V;adc AD1 result 682 from 2.200 V;'"
      $<TARGET_FILE:velmo-sim> ${adc_image_dir}/program.elf ${adc_out})
  set_tests_properties(sim.adc.cli.TraceShowsEachConversion PROPERTIES TIMEOUT 60)
  add_test(NAME sim.adc.cli.ABadVoltageIsOneLineAndExitTwo
    COMMAND sh -c "\"$0\" \"$1\" --adc AD0=4V 2> \"$2/stderr\"; test $? -eq 2 && test $(wc -l < \"$2/stderr\") -eq 1 && grep -q 'is not a voltage from 0 to 3.6 V' \"$2/stderr\""
      $<TARGET_FILE:velmo-sim> ${adc_image_dir}/program.elf ${adc_out})
endif()
