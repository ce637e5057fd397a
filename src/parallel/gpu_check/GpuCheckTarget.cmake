# The gpu_check program, shared by the engine's build and the stand-alone device check; `src` is
# the engine's source folder.
add_executable(gpu_check ${src}/parallel/GpuCheck.cu ${src}/parallel/GpuSettings.cpp ${src}/parallel/GpuRuntimeCuda.cu)
target_include_directories(gpu_check PRIVATE ${src})
target_compile_definitions(gpu_check PRIVATE TAVRIN_CUDA_RUNTIME=1)
target_link_libraries(gpu_check PRIVATE CUDA::cudart_static)
