/*
 * Draws a small fixed scene with OpenGL ES 2 and hands it back as plain pixels, with no window
 * involved. The first call to renderScene opens one EGL context for the process; later calls reuse
 * it, or get the same failure text if opening failed. Each call takes glMutex, makes the context
 * current on its thread, draws into a texture through a framebuffer object, reads the result back
 * and lets the context go. The caller's pixels are written only once all of that has worked.
 */
#include "platform/video/gl/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace headlessgl {
namespace {

// An EGL context can be current on only one thread at a time, so pictures are drawn one after
// another.
std::mutex glMutex;

// Turns the vertex about the y axis, then scales it; w stays 1, so there is no perspective. The
// -0.1 * p.x term tilts the picture. At angle 0 the point (0.7, -0.5, -0.7) lands at x 0.42, y
// -0.3 - 0.07 = -0.37, z -0.35.
const char* const vertexShader = R"(
attribute vec3 position;
attribute vec3 colour;
uniform float angle;
varying vec3 shade;
void main() {
  float c = cos(angle), s = sin(angle);
  vec3 p = vec3(c * position.x + s * position.z, position.y, -s * position.x + c * position.z);
  gl_Position = vec4(p.x * 0.6, p.y * 0.6 - 0.1 * p.x, p.z * 0.5, 1.0);
  shade = colour;
})";
// OpenGL ES 2 has no default float precision in fragment shaders, so the precision line is
// required.
const char* const fragmentShader = R"(
precision mediump float;
varying vec3 shade;
void main() { gl_FragColor = vec4(shade, 1.0); })";

// Four faces of a pyramid and a floor, each vertex coloured: depth decides what shows.
const GLfloat vertices[] = {
    // x, y, z, r, g, b
    -1.0f, -0.8f, -1.0f, 0.2f, 0.2f, 0.2f, 1.0f, -0.8f, -1.0f, 0.2f, 0.2f, 0.2f, 1.0f, -0.8f, 1.0f, 0.5f, 0.5f, 0.5f,
    -1.0f, -0.8f, -1.0f, 0.2f, 0.2f, 0.2f, 1.0f, -0.8f, 1.0f, 0.5f, 0.5f, 0.5f, -1.0f, -0.8f, 1.0f, 0.5f, 0.5f, 0.5f,
    -0.7f, -0.5f, -0.7f, 1.0f, 0.0f, 0.0f, 0.7f, -0.5f, -0.7f, 1.0f, 1.0f, 0.0f, 0.0f, 0.9f, 0.0f, 1.0f, 1.0f, 1.0f,
    0.7f, -0.5f, -0.7f, 0.0f, 1.0f, 0.0f, 0.7f, -0.5f, 0.7f, 0.0f, 1.0f, 1.0f, 0.0f, 0.9f, 0.0f, 1.0f, 1.0f, 1.0f,
    0.7f, -0.5f, 0.7f, 0.0f, 0.0f, 1.0f, -0.7f, -0.5f, 0.7f, 1.0f, 0.0f, 1.0f, 0.0f, 0.9f, 0.0f, 1.0f, 1.0f, 1.0f,
    -0.7f, -0.5f, 0.7f, 1.0f, 0.5f, 0.0f, -0.7f, -0.5f, -0.7f, 0.5f, 0.0f, 1.0f, 0.0f, 0.9f, 0.0f, 1.0f, 1.0f, 1.0f,
};

// Returns 0 on failure, which is never the name of a shader.
GLuint compile(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  return ok ? shader : 0;
}

// One display and context for the process, made at the first picture and kept: the driver is loaded
// once, and each picture makes the context current on its own thread for its while.
struct Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // Empty once open() has succeeded; renderScene tests this text, not open()'s result.
  std::string failure;

  bool open() {
    // The software rasterizer only: the same scene gives the same pixels, and no GPU is opened.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Mesa reads both variables when it loads its driver, so they are set before the first EGL
    // call; the 1 overwrites a value from the environment.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // An extension's entry point need not be exported by the EGL library, so it is asked for at
    // run time.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return failure = "no EGL platform displays", false;
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
      return failure = "no surfaceless EGL display", false;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, hence the test of count.
    if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
      return failure = "no EGL configuration for OpenGL ES 2", false;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) return failure = "no OpenGL ES 2 context", false;
    return true;
  }
};

Context& sharedContext() {
  // Opened once, under the static's thread-safe initialisation, and not deleted, so no destructor
  // touches the driver at exit. A failed open is not tried again.
  static Context* context = [] {
    auto* c = new Context;
    c->open();
    return c;
  }();
  return *context;
}

// The context current on this thread while it lives.
struct Current {
  Context& gl;
  bool made = false;
  explicit Current(Context& c) : gl(c) {
    // No surface is bound, so drawing needs a framebuffer object of its own.
    made = gl.context != EGL_NO_CONTEXT && eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context);
  }
  ~Current() {
    // Unbinding lets another thread make the context current for the next picture.
    if (made) eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
};

}  // namespace

bool renderScene(std::uint32_t width, std::uint32_t height, unsigned frame, std::vector<std::uint32_t>& pixels,
                 std::string& why) {
  if (width == 0 || height == 0 || width > 8192 || height > 8192) return why = "no picture of that size", false;
  std::lock_guard<std::mutex> guard(glMutex);
  Context& gl = sharedContext();
  if (!gl.failure.empty()) return why = gl.failure, false;
  // Declared after the lock, so the context is released before the mutex is.
  const Current current(gl);
  if (!current.made) return why = "no OpenGL ES 2 context without a surface", false;
  GLuint texture = 0, depth = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return why = "no framebuffer object", false;
  const GLuint vs = compile(GL_VERTEX_SHADER, vertexShader), fs = compile(GL_FRAGMENT_SHADER, fragmentShader);
  if (!vs || !fs) return why = "the scene's shaders do not compile", false;
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Attribute locations take effect at linking, so both are bound before it.
  glBindAttribLocation(program, 0, "position");
  glBindAttribLocation(program, 1, "colour");
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) return why = "the scene's shaders do not link", false;
  glUseProgram(program);
  // Frame 0 gives angle 0.6, frame 1 gives 0.85 and frame 24 gives 6.6; frame 25 is frame 0 again.
  glUniform1f(glGetUniformLocation(program, "angle"), 0.6f + 0.25f * static_cast<float>(frame % 25));
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.25f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // With no buffer object bound, the pointers refer straight to the array. A vertex is six floats:
  // position first, colour three floats in.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(GLfloat), vertices);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(GLfloat), vertices + 3);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // 108 floats over 6 make 18 vertices: two triangles of floor and four faces.
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(sizeof vertices / sizeof(GLfloat) / 6));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  // A row of four-byte pixels is already a multiple of GL's default pack alignment of 4, so the
  // rows come back without padding.
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // GL keeps an error until it is asked for, so this also catches one from the drawing calls
  // above.
  const bool read = glGetError() == GL_NO_ERROR;
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &depth);
  glDeleteTextures(1, &texture);
  if (!read) return why = "the picture could not be read back", false;
  pixels.assign(static_cast<std::size_t>(width) * height, 0);
  // GL's rows run bottom-up.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // At 320 x 240 the top row, y 0, comes from GL's row 239. Alpha is dropped: bytes 0, 0, 64
      // become 0x000040.
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
      pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
  return true;
}

}  // namespace headlessgl
