// The class-library pieces the component and the window lean on: objects,
// components with owners, and notification events.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Export.h"

class COMM32_API TObject {
  public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TComponentStateFlag { csDesigning = 1 << 0, csLoading = 1 << 1, csDestroying = 1 << 2 };
using TComponentState = unsigned;

// A component owns the components created with it as owner and destroys them
// with itself, last created first.
class COMM32_API TComponent : public TObject {
  public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    TComponentState ComponentState() const { return FComponentState; }
    // Tests and design tools mark a component as being designed before use.
    void SetDesigning(bool designing);
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(index); }

  private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* FOwner;
    std::string FName;
    TComponentState FComponentState = 0;
    std::vector<TComponent*> FComponents;
};
