# The gpu_check program, shared by the engine's build and the stand-alone device check; `src` is
# the engine's source folder.
add_executable(gpu_check ${src}/parallel/GpuCheck.cu ${src}/parallel/GpuSettings.cpp ${src}/parallel/GpuRuntimeCuda.cu
  ${src}/base/Timing.cpp ${src}/base/Log.cpp ${src}/base/Termination.cpp ${src}/platform/System.cpp
  ${src}/platform/ExchangeHooks.cpp ${src}/transport/PassesAD.cpp)
# The device's face fluxes and updates round as the CPU's: no fused multiply-add contraction.
target_compile_options(gpu_check PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:--fmad=false>)
target_include_directories(gpu_check PRIVATE ${src})
target_compile_definitions(gpu_check PRIVATE TAVRIN_CUDA_RUNTIME=1)
target_link_libraries(gpu_check PRIVATE CUDA::cudart_static)
