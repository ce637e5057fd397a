/*
 * Routes the transport's advection-dispersion passes onto the device stepper that already runs the
 * flow. StartGpuStepAD first asks DeviceRefusalAD for a reason to stay on the CPU and makes all
 * processes agree. It then fills a GpuStepHostAD, kept in g_hostAD, with the solver, mesh,
 * stencil, halo and section arrays. It checks that every address the passes read is mirrored by
 * this list or by the flow stepper's list, then takes the transport hooks from the active runner,
 * whose stepper keeps a reference to that host state. EndGpuStepAD clears the hooks before
 * releasing the host state.
 */
#include "parallel/GpuStepAD.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "mesh/Gradient.h"
#include "mesh/MeshData.h"
#include "parallel/GpuSettings.h"
#include "platform/ExchangeHooks.h"
#include "transport/TransportModule.h"

namespace {

// Records the vector's address, byte size and device name; an empty vector is not listed. The
// address is that of the data at this moment, so a listed vector must not be resized afterwards.
template <class T>
void AddArray(std::vector<HostArrayGpu>& list, const std::vector<T>& v, const char* name) {
  if (!v.empty()) list.push_back({v.data(), v.size() * sizeof(T), name});
}

// Lives from StartGpuStepAD to EndGpuStepAD; the transport's device stepper holds a reference to
// it.
std::unique_ptr<GpuStepHostAD> g_hostAD;

// Why the transport cannot run on the device of this run (empty: it can).
std::string DeviceRefusalAD(const TransportModule& tr, const HDModule& hd, const MeshData& mesh,
                            const GpuStepHostHD& h) {
  const ADSolver& ad = tr.ad;
  const ADSolution& sm = ad.method;
  // A scaled dispersion reads an eddy viscosity, so it stays on the device only with no horizontal
  // eddy model or with one the device computes (deviceEddy).
  if (tr.eddyDispersion && hd.forcing.eddy.horizontal.kind != kEddyNone && !h.deviceEddy)
    return "its dispersion scales an eddy viscosity that the host computes";
  if (sm.spaceScheme >= 2) {
    if (sm.gradientMethod < kGradientStencil2 || (sm.gradientLimiter != 0 && sm.gradientLimiter != kLimiterBarthJespersen))
      return "its second order takes gradient_calculation 4 or 5, unlimited or with gradient_limiter 3, on a device";
    // Stencils are looked up by gradient method minus 2. One must exist and cover every element,
    // and the gradient arrays must be sized for 1-based elements and nodes (count + 1).
    const GradientStencil* st = FindGradientStencil(mesh, sm.gradientMethod - 2, sm.boundaryCorrection);
    if (st == nullptr || st->numElements != mesh.elements.numElements ||
        ad.gradients.gx1.size() < static_cast<std::size_t>(mesh.elements.numElements) + 1 ||
        ad.gradients.node1.size() < static_cast<std::size_t>(mesh.nodes.numNodes) + 1)
      return "its gradient stencil is not prepared";
  }
  if (h.exchange && !h.compactHalo) return "its halo exchange has no device path in this run";
  // Each non-null array of the flow's face view must be one the flow's stepper mirrors; a null one
  // is not read and passes.
  std::set<const void*> onDevice;
  for (const HostArrayGpu& a : h.arrays) onDevice.insert(a.ptr);
  const FaceFluxViewHD flow = FaceFluxesHD(hd, mesh);
  for (const void* p : {static_cast<const void*>(flow.faceFlux), static_cast<const void*>(flow.hStart),
                        static_cast<const void*>(flow.hEnd), static_cast<const void*>(flow.wet),
                        static_cast<const void*>(flow.massSource), static_cast<const void*>(flow.clipped)})
    if (p != nullptr && onDevice.count(p) == 0) return "the flow's face volumes are computed on the host";
  return "";
}

}  // namespace

void StartGpuStepAD(TransportModule& tr, HDModule& hd, const MeshData& mesh) {
  GpuStepHostHD* h = nullptr;
  GpuStepRunner* runner = ActiveGpuStepRunner(&h);
  if (!tr.active || runner == nullptr || h == nullptr) return;
  // With two processes where only the second refuses, the maximum of the flags is 1, so the first
  // also stays on the CPU, with the other-process message.
  std::string refusal = DeviceRefusalAD(tr, hd, mesh, *h);
  // Every process decides alike: the sub-steps' exchanges and failure checks are collective.
  if (GlobalMaximum(static_cast<std::int64_t>(refusal.empty() ? 0 : 1)) > 0 && refusal.empty())
    refusal = "the transport of another process cannot run on its device";
  if (!refusal.empty()) {
    IndentedMessage("Transport on the CPU   : %", refusal);
    return;
  }
  g_hostAD = std::make_unique<GpuStepHostAD>();
  GpuStepHostAD& s = *g_hostAD;
  ADSolver& ad = tr.ad;
  s.ad = &ad;
  s.mesh = &mesh;
  s.flow = FaceFluxesHD(hd, mesh);
  PrepareSecondOrderAD(ad);
  const std::int32_t nc = ad.nc;
  std::vector<HostArrayGpu>& a = s.arrays;
  AddArray(a, ad.m, "AmountAD"), AddArray(a, ad.m0, "AmountStartAD"), AddArray(a, ad.c, "ConcentrationAD");
  AddArray(a, ad.cNext, "ConcentrationNextAD"), AddArray(a, ad.dmdt, "DerivativeAD");
  AddArray(a, ad.gx, "GradientXAD"), AddArray(a, ad.gy, "GradientYAD"), AddArray(a, ad.disp, "DispersionAD");
  AddArray(a, ad.faceFlux, "FaceFluxAD"), AddArray(a, ad.cMin, "MinimumAD"), AddArray(a, ad.cMax, "MaximumAD");
  AddArray(a, ad.decayRate, "DecayRateAD"), AddArray(a, ad.decayFactor, "DecayFactorAD");
  AddArray(a, ad.sourceC, "SourceConcentrationAD"), AddArray(a, ad.sourceMass, "SourceMassAD");
  AddArray(a, ad.decayedMass, "DecayedMassAD"), AddArray(a, ad.clippedMass, "ClippedMassAD");
  AddArray(a, ad.slotFace, "SlotFaceAD"), AddArray(a, ad.boundarySlot, "BoundarySlotAD");
  AddArray(a, ad.boundaryType, "BoundaryTypeAD"), AddArray(a, ad.boundaryValue, "BoundaryValueAD");
  AddArray(a, ad.boundaryIn, "BoundaryInAD"), AddArray(a, ad.boundaryOut, "BoundaryOutAD");
  AddArray(a, ad.plain, "PlainAD"), AddArray(a, ad.faceShare, "FaceShareAD"), AddArray(a, ad.signedFace, "SignedFaceAD");
  AddArray(a, ad.neighbour, "NeighbourAD"), AddArray(a, ad.invNormalDistance, "InvNormalDistanceAD");
  AddArray(a, ad.tx, "TangentXAD"), AddArray(a, ad.ty, "TangentYAD");
  AddArray(a, ad.boundaryDistance, "BoundaryDistanceAD"), AddArray(a, ad.faceLength, "FaceLengthAD");
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  AddArray(a, fc.left, "FaceLeft"), AddArray(a, fc.right, "FaceRight");
  AddArray(a, fc.nodeStart, "FaceNodeStart"), AddArray(a, fc.nodeList, "FaceNodeList");
  AddArray(a, fc.length, "FaceLength"), AddArray(a, fc.nx, "FaceNx"), AddArray(a, fc.ny, "FaceNy");
  AddArray(a, fc.xc, "FaceXc"), AddArray(a, fc.yc, "FaceYc"), AddArray(a, fc.xr, "FaceXr"), AddArray(a, fc.yr, "FaceYr");
  AddArray(a, el.faceStart, "ElementFaceStart"), AddArray(a, el.faceList, "ElementFaceList");
  AddArray(a, el.xc, "Xc"), AddArray(a, el.yc, "Yc"), AddArray(a, el.lengthScale, "LengthScale");
  // An array the flow's stepper already mirrors may be listed here too: CopyToDevice skips any
  // address that stepper has, so nothing is allocated twice.
  AddArray(a, el.area, "Area"), AddArray(a, hd.work.metricArea, "AreaMetric");
  if (ad.method.spaceScheme >= 2) {
    // There is no null check because DeviceRefusalAD found this stencil with the same arguments;
    // without it the transport would have stayed on the CPU.
    const GradientStencil& st = *FindGradientStencil(mesh, ad.method.gradientMethod - 2, ad.method.boundaryCorrection);
    s.stencilGradients = true;
    s.limitBJ = ad.method.gradientLimiter == kLimiterBarthJespersen;
    s.grad = GradientMeshView(mesh);
    s.stencil = GradientStencilView(st);
    AddArray(a, mesh.nodes.x, "NodeX"), AddArray(a, mesh.nodes.y, "NodeY");
    AddArray(a, mesh.nodes.elemStart, "NodeElementStart"), AddArray(a, mesh.nodes.elemList, "NodeElementList");
    AddArray(a, st.start, "StencilStart"), AddArray(a, st.element, "StencilElement");
    AddArray(a, st.face, "StencilFace"), AddArray(a, st.numSubstitutes, "StencilSubstitutes");
    AddArray(a, st.wx, "StencilWeightX"), AddArray(a, st.wy, "StencilWeightY");
  }
  if (h->exchange) {
    s.exchange = true;
    s.exchangeHalo = [](double* array, std::int32_t perElement) { ExchangeElementHalo(array, perElement); };
    // One value per component for elements 0 .. numElements, so 100 elements with nc 2 give 202.
    // The pack's extra entry keeps it non-empty, so AddArray lists it even with no send elements.
    s.haloHost.assign((static_cast<std::size_t>(ad.numElements) + 1) * nc, 0.0);
    s.haloPack.assign(h->sendElements.size() * nc + 1, 0.0);
    AddArray(a, s.haloPack, "HaloPackAD");
  }
  // Dispersion scaled by the eddy viscosity: from the flow's viscosity on the device, per sub-step.
  for (std::int32_t k = 0; k < nc; ++k)
    if (tr.dispersion[static_cast<std::size_t>(k)].type == 2) {
      // Only components of dispersion type 2 read the eddy viscosity; their scale fields are
      // listed for the device with the other arrays.
      s.eddyDispersion.push_back(DispersionViewTR(tr, hd, k));
      AddArray(a, tr.dispersion[static_cast<std::size_t>(k)].field, "DispersionScaleAD");
    }
  // It is sized one past the boundary values, so it is never empty and always gets the device copy
  // that the staged uploads use.
  s.boundaryIncoming.assign(ad.boundaryValue.size() + 1, 0.0);
  AddArray(a, s.boundaryIncoming, "BoundaryIncomingAD");
  // The discharge outputs' sections.
  std::set<std::int32_t> faces, elements;
  for (int k = 1; k <= tr.outputs.numOutputs; ++k) {
    const OutputTR& out = tr.outputs.list[static_cast<std::size_t>(k)];
    if (out.spec.include != 1 || out.spec.type != 4) continue;
    for (const std::int32_t f : out.faces) {
      faces.insert(f);
      elements.insert(fc.left[static_cast<std::size_t>(f)]);
      elements.insert(fc.right[static_cast<std::size_t>(f)]);
    }
  }
  // Elements count from 1, so the 0 or -1 that a face side can carry is not an element and would
  // index outside the concentrations.
  elements.erase(0);
  elements.erase(-1);
  // The sets give sorted, distinct indices: a face in two outputs, or an element beside two
  // section faces, is packed once.
  s.sectionFaces.assign(faces.begin(), faces.end());
  s.sectionElements.assign(elements.begin(), elements.end());
  // Layout: the nf face fluxes, then nc values per element, plus one so the buffer is never empty;
  // 3 faces and 4 elements with nc 2 give 3 + 8 + 1 = 12.
  s.sectionPack.assign(s.sectionFaces.size() + s.sectionElements.size() * nc + 1, 0.0);
  AddArray(a, s.sectionFaces, "SectionFacesAD"), AddArray(a, s.sectionElements, "SectionElementsAD");
  AddArray(a, s.sectionPack, "SectionPackAD");
  // Every address the passes read has a device copy (the flow's from its stepper).
  std::set<const void*> mirrored;
  for (const HostArrayGpu& x : h->arrays) mirrored.insert(x.ptr);
  for (const HostArrayGpu& x : a) mirrored.insert(x.ptr);
  const MeshViewAD2D& v = ad.view;
  std::vector<const void*> need = {v.left, v.right, v.faceStart, v.faceList, v.signedFace, v.neighbour, v.xc, v.yc,
                                   v.fx, v.fy, v.fxr, v.fyr, v.lengthScale, v.share, v.length, v.invNormalDistance,
                                   v.tx, v.ty, v.boundaryDistance, s.flow.area};
  for (const DispersionViewAD2D& d : s.eddyDispersion) need.insert(need.end(), {d.field, d.nu});
  if (s.stencilGradients) {
    const GradientMeshView2D& g = s.grad;
    need.insert(need.end(), {g.faceStart, g.faceList, g.left, g.right, g.faceNodeStart, g.faceNodeList, g.xc, g.yc,
                             g.area, g.fx, g.fy, g.nx, g.ny, g.len, g.nodeX, g.nodeY, g.nodeElemStart,
                             g.nodeElemList, s.stencil.start, s.stencil.elem, s.stencil.face, s.stencil.subs,
                             s.stencil.wx, s.stencil.wy});
  }
  // This is checked at set-up, before any device allocation, so a view field that was never listed
  // stops the run here rather than inside a sub-step.
  for (const void* p : need)
    if (p != nullptr && mirrored.count(p) == 0) FatalError("GPU set-up: an array of the transport has no device copy");
  // The runner builds the transport's stepper on the flow's backend, bound to s, and returns its
  // advance, fetch and section hooks.
  ad.device = runner->TransportHooks(s);
  // The hook being wrapped is captured by value, so the new one does not call itself. A negative
  // count (device failure) reports the kept error, and the count is still returned.
  ad.device.advance = [advance = ad.device.advance](const FaceFluxViewHD& flow) {
    const std::int32_t n = advance(flow);
    if (n < 0) ReportGpuErrorHD();
    return n;
  };
}

void EndGpuStepAD(TransportModule& tr) {
  // The hooks are emptied first, so the solver no longer reaches the host state that is released
  // next.
  tr.ad.device = DeviceStepAD{};
  g_hostAD.reset();
}
